#include "client/ClientRequest.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <vector>

namespace {

TIssueCardRequest SampleRequest() {
    TIssueCardRequest r;
    r.RegisterId = "R-7";
    r.Building = "1";
    r.Floor = "2";
    r.Room = "15";
    r.GuestName = "张三";
    r.CheckInDate = "2024-03-15";
    r.CheckInTime = "14:20";
    r.CheckOutDate = "2024-03-17";
    r.CheckOutTime = "12:30:00";
    return r;
}

// The texts of the root's children in document order, as the server reads them by position.
std::vector<std::string> ChildTexts(const std::string& Document, std::string& Type) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(Document.c_str()));
    pugi::xml_node root = doc.document_element();
    Type = root.attribute("type").value();
    std::vector<std::string> texts;
    for (pugi::xml_node child : root.children()) texts.push_back(child.text().get());
    return texts;
}

}  // namespace

TEST(ClientRequest, IssueCardCarriesEveryValueAtItsPosition) {
    std::string type;
    const auto texts = ChildTexts(IssueCardDocument(SampleRequest()), type);
    EXPECT_EQ(type, "IssueCard");
    const std::vector<std::string> expected = {
        "", "R-7", "1", "2", "15", "张三", "2024-03-15", "14:20", "2024-03-17", "12:30:00", "false"};
    EXPECT_EQ(texts, expected);  // no twelfth child: the server leaves its keep flag alone
}

TEST(ClientRequest, CopyAndKeepFlags) {
    struct {
        bool Copy;
        std::optional<bool> Keep;
        std::vector<std::string> Tail;  // positions 10 onwards
    } cases[] = {
        {true, std::nullopt, {"true"}},
        {false, true, {"false", "true"}},
        {true, false, {"true", "false"}},
    };
    for (const auto& c : cases) {
        TIssueCardRequest r = SampleRequest();
        r.IsCopy = c.Copy;
        r.Keep = c.Keep;
        std::string type;
        const auto texts = ChildTexts(IssueCardDocument(r), type);
        ASSERT_GE(texts.size(), 10u);
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 10, texts.end()), c.Tail);
    }
}

TEST(ClientRequest, MarkupInValuesIsEscapedAndSurvivesParsing) {
    TIssueCardRequest r = SampleRequest();
    r.GuestName = "A&B <Co> \"x\"";
    r.RegisterId = "</RegisterId><Room>9</Room>";
    const std::string document = IssueCardDocument(r);
    EXPECT_EQ(document.find("<Co>"), std::string::npos);
    std::string type;
    const auto texts = ChildTexts(document, type);
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[1], r.RegisterId);
    EXPECT_EQ(texts[4], "15");
    EXPECT_EQ(texts[5], r.GuestName);
}

TEST(ClientRequest, TypeOnlyDocumentIsCompact) {
    EXPECT_EQ(TypeOnlyDocument("ReadCard"), "<DoorRequest type=\"ReadCard\"/>");
    EXPECT_EQ(TypeOnlyDocument("EraseCard"), "<DoorRequest type=\"EraseCard\"/>");
}

TEST(ClientRequest, AnswerResultCode) {
    struct {
        const char* Answer;
        const char* Code;
    } cases[] = {
        {"<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功</"
         "ResultMessage>"
         "<CardNo>20152403151420</CardNo></DoorResponse>",
         "200"},
        {"<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>注销卡失败 "
         "</ResultMessage><CardNo>0</CardNo></DoorResponse>",
         "500"},
        {"<DoorResponse><ResultCode> 200 </ResultCode></DoorResponse>", "200"},
        {"<Other><ResultCode>200</ResultCode></Other>", ""},
        {"<DoorResponse><ResultCode>200</ResultCode>", ""},  // cut short
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AnswerResultCode(c.Answer), c.Code) << c.Answer;
}
