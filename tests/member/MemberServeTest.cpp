// The member-card kind end to end: the entry procedure with a scripted device, the real listener over
// loopback, the log; and the handler's write errors over an in-memory connection.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <stdexcept>

#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "member/MemberInterface.h"
#include "member/MemberMessageHandlerUnit.h"
#include "tests/base/TempDir.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/InProcessKindTest.h"
#include "tests/integration/LoopbackClient.h"
#include "tests/member/TestMember.h"
#include "wire/MessageFramer.h"

namespace {

using TCall = TTestMember::TCall;

struct TCard {
    std::string CardNo{}, ExpireDate{}, GuestName{}, Score{}, Password{};
};
const TCard DeviceCard = {"M20240001", "2025-12-31", "张三丰", "1200", "8642"};  // what TTestMember reads

std::string MemberAnswer(const std::string& Code, const std::string& Message, const TCard& Card = {}) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + Code + "</ResultCode><ResultMessage>" +
           Message + "</ResultMessage><CardNo>" + Card.CardNo + "</CardNo><ExpireDate>" + Card.ExpireDate +
           "</ExpireDate><GuestName>" + Card.GuestName + "</GuestName><Score>" + Card.Score +
           "</Score><Password>" + Card.Password + "</Password></DoorResponse>";
}

std::string Request(const std::string& Type, const std::vector<std::string>& Children = {}) {
    std::string xml = "<MemberRequest type=\"" + Type + "\">";
    for (std::size_t i = 0; i < Children.size(); ++i) {
        const std::string name = "F" + std::to_string(i);
        xml += "<" + name + ">" + Children[i] + "</" + name + ">";
    }
    return xml + "</MemberRequest>";
}
const std::vector<std::string> WriteChildren = {"REQ", "M77", "text 1", "text 2", "text 3"};
const std::vector<std::string> ReadChildren = {"REQ", "1"};
// The lines of the print text as character references, which a document keeps as CR LF.
const std::vector<std::string> PrintChildren = {"REQ", "M77", "line 1&#13;&#10;line 2"};

using MemberServeTest = TInProcessKindTest<TBaseMember, RunMemberInterface, 3, TTestMember>;

TEST_F(MemberServeTest, EntryProcedureServesTheMemberCardKindOnItsPort) {
    Serve(&FDevice);
    EXPECT_EQ(InterfaceKind.load(), 3);
    EXPECT_EQ(MemberDevice, &FDevice);
    EXPECT_EQ(FServer->StatusLines(), std::vector<std::string>{"会员卡接口监听服务器已经启动..."});
    EXPECT_EQ(Ask(Request("ReadMemberCard", ReadChildren)),
              FrameMessage(MemberAnswer("200", "读卡成功", DeviceCard)));
    EXPECT_THROW(TWireClient{FHome.Port(1)}, std::runtime_error);  // the door-lock port stays closed
}

TEST_F(MemberServeTest, EveryResultRowAnswersAndLogsItsTexts) {
    struct {
        std::string Type;
        std::vector<std::string> Children;
        bool Result;
        std::string Answer, LogLine;
        TCall Call;
    } cases[] = {
        {"WriteMemberCard",
         WriteChildren,
         true,
         MemberAnswer("200", "写卡成功", {"M77"}),
         "写卡成功,卡号为:M77",
         {"WriteMemberCard", "M77", "text 1", "text 2", "text 3", false, -1}},
        {"WriteMemberCard",
         WriteChildren,
         false,
         MemberAnswer("500", "写卡失败", {"M77"}),
         "写卡失败,卡号为:M77",
         {"WriteMemberCard", "M77", "text 1", "text 2", "text 3", false, -1}},
        {"ReadMemberCard",
         ReadChildren,
         true,
         MemberAnswer("200", "读卡成功", DeviceCard),
         "读卡成功，卡号为：M20240001",
         {"ReadMemberCard", "", "", "", "", true, -1}},
        {"ReadMemberCard",
         ReadChildren,
         false,
         MemberAnswer("500", "读卡失败"),
         "读卡失败",
         {"ReadMemberCard", "", "", "", "", true, -1}},
        {"PrintMemberCard",
         PrintChildren,
         true,
         MemberAnswer("200", "打印卡成功"),
         "打印卡成功",
         {"PrintMemberCard", "M77", "line 1\r\nline 2"}},
        {"PrintMemberCard",
         PrintChildren,
         false,
         MemberAnswer("500", "打印卡失败"),
         "打印卡失败",
         {"PrintMemberCard", "M77", "line 1\r\nline 2"}},
    };
    Serve(&FDevice);
    std::vector<TCall> calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type + (c.Result ? " true" : " false"));
        FDevice.Script([&] { FDevice.Result = c.Result; });
        const std::string request = Request(c.Type, c.Children);
        EXPECT_EQ(Ask(request), FrameMessage(c.Answer));
        EXPECT_EQ(NewLog(), (std::vector<std::string>{"收到消息: \r\n" + request, c.LogLine}));
        calls.push_back(c.Call);
        EXPECT_EQ(FDevice.Calls(), calls);
    }
}

TEST_F(MemberServeTest, ChannelAndReadFlagComeFromTheirPositions) {
    struct {
        std::string Type;
        std::vector<std::string> Children;
        bool ReadFlag;
        int Channel;
    } cases[] = {
        {"WriteMemberCard", WriteChildren, false, -1},
        {"WriteMemberCard", {"REQ", "M77", "a", "b", "c", "11", "ignored"}, false, 11},
        {"WriteMemberCard", {"REQ", "M77", "a", "b", "c", "-5"}, false, -5},
        {"WriteMemberCard", {"REQ", "M77", "a", "b", "c", "junk"}, false, -1},
        {"WriteMemberCard", {"REQ", "M77", "a", "b", "c", ""}, false, -1},
        {"WriteMemberCard", {"REQ", "M77", "a", "b", "c", " 11"}, false, 11},  // blanks around: still 11
        {"WriteMemberCard", {"REQ", "M77", "a", "b", "c", "1 1"}, false, -1},
        {"ReadMemberCard", {"REQ", "1"}, true, -1},
        {"ReadMemberCard", {"REQ", "0", "11"}, false, 11},
        {"ReadMemberCard", {"REQ", "2", "junk", "ignored"}, false, -1},
        {"ReadMemberCard", {"", "-1", ""}, false, -1},
        {"ReadMemberCard", {"REQ", " 1 ", "\t11\r\n"}, true, 11},
    };
    Serve(&FDevice);
    for (const auto& c : cases) {
        const std::string request = Request(c.Type, c.Children);
        SCOPED_TRACE(request);
        EXPECT_NE(Ask(request).find("<ResultCode>200</ResultCode>"), std::string::npos);
        ASSERT_FALSE(FDevice.Calls().empty());
        EXPECT_EQ(FDevice.Calls().back().ReadFlag, c.ReadFlag);
        EXPECT_EQ(FDevice.Calls().back().Channel, c.Channel);
    }
}

// Line ends and blanks inside the texts reach the device as the PMS sent them.
TEST_F(MemberServeTest, TextsReachTheDeviceByteForByte) {
    Serve(&FDevice);
    const std::string printText = "\r\n当前消费:100\r\n卡内余额:300\rlone CR\nlone LF";
    EXPECT_EQ(Ask(Request("PrintMemberCard", {"REQ", "M77", printText})),
              FrameMessage(MemberAnswer("200", "打印卡成功")));
    EXPECT_EQ(FDevice.Calls().back(), (TCall{"PrintMemberCard", "M77", printText}));
    EXPECT_EQ(Ask(Request("WriteMemberCard", {"REQ", " M77 ", "   ", "\r\n", " a\r\nb "})),
              FrameMessage(MemberAnswer("200", "写卡成功", {" M77 "})));
    EXPECT_EQ(FDevice.Calls().back(),
              (TCall{"WriteMemberCard", " M77 ", "   ", "\r\n", " a\r\nb ", false, -1}));
}

TEST_F(MemberServeTest, MissingOrUnreadableOperandsEndTheRequestWithoutAnswer) {
    Serve(&FDevice);
    for (const std::string& request :
         {Request("WriteMemberCard", {"REQ", "M77", "a", "b"}), Request("WriteMemberCard", {"REQ"}),
          Request("ReadMemberCard", {"REQ"}), Request("ReadMemberCard", {"REQ", "x"}),
          Request("ReadMemberCard", {"REQ", ""}), Request("ReadMemberCard", {"REQ", "  "}),
          Request("ReadMemberCard", {"REQ", "1.0", "11"}), Request("PrintMemberCard", {"REQ", "M77"})}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(Ask(request), "");
        const std::vector<std::string> log = NewLog();  // the request, and why it had no answer
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log.front(), "收到消息: \r\n" + request);
        EXPECT_TRUE(log.back().starts_with("请求处理出错，127.0.0.1 的连接已关闭，没有应答: ")) << log.back();
    }
    EXPECT_TRUE(FDevice.Calls().empty());
}

TEST_F(MemberServeTest, UnknownTypesAndTextsThatAreNoDocumentAreOnlyLogged) {
    Serve(&FDevice);
    for (const std::string& request :
         {Request("writemembercard", WriteChildren), Request(" ", WriteChildren),
          std::string("<MemberRequest/>"), Request("ReadCard"), std::string("hello")}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(Ask(request), "");
        std::vector<std::string> log{"收到消息: \r\n" + request};
        if (request == "hello")  // no document at all: the handler gives up, and the log says why
            log.push_back(
                "请求处理出错，127.0.0.1 的连接已关闭，没有应答: 请求不是 XML 文档: 根元素之外有文字");
        EXPECT_EQ(NewLog(), log);
    }
    EXPECT_EQ(Ask(Request(" \tPrintMemberCard\n", PrintChildren)),
              FrameMessage(MemberAnswer("200", "打印卡成功")));
    EXPECT_EQ(FDevice.Calls().size(), 1u);
}

TEST_F(MemberServeTest, DeviceErrorEndsTheRequestWithoutAnswer) {
    Serve(&FDevice);
    FDevice.Script([&] { FDevice.Throw = true; });
    const std::string request = Request("WriteMemberCard", WriteChildren);
    EXPECT_EQ(Ask(request), "");
    EXPECT_EQ(NewLog(),
              (std::vector<std::string>{"收到消息: \r\n" + request,
                                        "请求处理出错，127.0.0.1 的连接已关闭，没有应答: 会员卡机没有响应"}));
}

TEST_F(MemberServeTest, WithoutADeviceEveryRequestFails) {
    Serve(nullptr);
    EXPECT_EQ(MemberDevice, nullptr);
    EXPECT_EQ(Ask(Request("WriteMemberCard", WriteChildren)),
              FrameMessage(MemberAnswer("500", "写卡失败", {"M77"})));
    EXPECT_EQ(Ask(Request("ReadMemberCard", ReadChildren)), FrameMessage(MemberAnswer("500", "读卡失败")));
    EXPECT_EQ(Ask(Request("PrintMemberCard", PrintChildren)),
              FrameMessage(MemberAnswer("500", "打印卡失败")));
}

TEST_F(MemberServeTest, ChineseTextsReachThePmsAsUtf8AndTheLogAsGbk) {
    Serve(&FDevice);
    // 张三丰 as its nine UTF-8 bytes inside GuestName.
    EXPECT_NE(Ask(Request("ReadMemberCard", ReadChildren))
                  .find("<GuestName>\xe5\xbc\xa0\xe4\xb8\x89\xe4\xb8\xb0</GuestName>"),
              std::string::npos);
    // 会员001 from the request back in CardNo, and 写卡成功,卡号为:会员001 in the log as GBK.
    EXPECT_EQ(Ask(Request("WriteMemberCard", {"REQ",
                                              "\xe4\xbc\x9a\xe5\x91\x98"
                                              "001",
                                              "", "", ""})),
              FrameMessage(MemberAnswer("200", "写卡成功",
                                        {"\xe4\xbc\x9a\xe5\x91\x98"
                                         "001"})));
    const std::string log = ReadFileBytes(TLogFile::FileNameFor(FHome.Path(), Now()));
    EXPECT_NE(log.find("\xd0\xb4\xbf\xa8\xb3\xc9\xb9\xa6,\xbf\xa8\xba\xc5\xce\xaa:\xbb\xe1\xd4\xb1"
                       "001"),
              std::string::npos);
}

TEST_F(MemberServeTest, TextsAreEscapedIntoAWellFormedAnswer) {
    Serve(&FDevice);
    FDevice.Script([&] {
        FDevice.GuestName = "Tom & Jerry";
        FDevice.Password = "<a>";
    });
    const std::string answer = Ask(Request("ReadMemberCard", ReadChildren));
    EXPECT_EQ(answer,
              FrameMessage(MemberAnswer(
                  "200", "读卡成功", {"M20240001", "2025-12-31", "Tom &amp; Jerry", "1200", "&lt;a&gt;"})));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(answer.c_str()));
    EXPECT_STREQ(document.child("DoorResponse").child_value("GuestName"), "Tom & Jerry");

    // The request's own card number, entity and all, goes back escaped again.
    EXPECT_EQ(Ask(Request("WriteMemberCard", {"REQ", "A&amp;B", "", "", ""})),
              FrameMessage(MemberAnswer("200", "写卡成功", {"A&amp;B"})));
    EXPECT_EQ(FDevice.Calls().back().CardNo, "A&B");
}

TEST_F(MemberServeTest, OnlyTheFirstOfTwoRequestsInOneWriteIsAnswered) {
    Serve(&FDevice);
    KeepConnection = true;  // has no effect on this kind
    EXPECT_EQ(SendAndReadToClose(Port(), FrameMessage(Request("PrintMemberCard", PrintChildren)) +
                                             FrameMessage(Request("ReadMemberCard", ReadChildren))),
              FrameMessage(MemberAnswer("200", "打印卡成功")));
    EXPECT_EQ(FDevice.Calls().size(), 1u);
}

TEST_F(MemberServeTest, WriteErrorIsDroppedSilently) {
    MemberDevice = &FDevice;
    const std::size_t logged = LogEntries(FHome.Path()).size();
    TBrokenConnection connection;
    const std::string request = Request("PrintMemberCard", PrintChildren);
    EXPECT_NO_THROW(TMemberMessageHandler(nullptr).HandleMessage(connection, request));
    EXPECT_EQ(LogEntries(FHome.Path(), logged),
              (std::vector<std::string>{"收到消息: \r\n" + request, "打印卡成功"}));
}

}  // namespace
