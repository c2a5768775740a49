// The police kind end to end: the entry procedure with a scripted reader, the real listener over
// loopback, the log; and the handler's write errors over an in-memory connection.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <stdexcept>

#include "base/TextCodec.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "police/PoliceInterface.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "tests/base/TempDir.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/InProcessKindTest.h"
#include "tests/integration/LoopbackClient.h"
#include "tests/police/TestPolice.h"
#include "wire/MessageFramer.h"

namespace {

const std::string EmptyAnswer = "<PoliceResponse></PoliceResponse>";

// The answer for TTestPolice's record with GenderID and the SalutationID that follows from it.
std::string GuestAnswer(const std::string& GenderID, const std::string& SalutationID) {
    return "<PoliceResponse><Guest><RoomNo>0815</RoomNo><EnterTime>2024-03-15 14:30:00</EnterTime>"
           "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>李雷</Name>"
           "<Nationality>中国</Nationality><GenderID>" +
           GenderID + "</GenderID><SalutationID>" + SalutationID +
           "</SalutationID><CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
           "<Address>北京市东城区</Address><Birthday>1990-01-01</Birthday></Guest></PoliceResponse>";
}
const std::string Answer = GuestAnswer("1", "2");

using PoliceServeTest = TInProcessKindTest<TBasePolice, RunPoliceInterface, 2, TTestPolice>;

TEST_F(PoliceServeTest, EntryProcedureServesThePoliceKindOnItsPort) {
    Serve(&FDevice);
    EXPECT_EQ(InterfaceKind.load(), 2);
    EXPECT_EQ(PoliceDevice, &FDevice);
    EXPECT_EQ(FServer->StatusLines(), std::vector<std::string>{"公安接口监听服务器已经启动..."});
    EXPECT_EQ(Ask("hello"), FrameMessage(Answer));
    EXPECT_THROW(TWireClient{FHome.Port(1)}, std::runtime_error);  // the door-lock port stays closed
}

TEST_F(PoliceServeTest, AnyRequestIsAnsweredWithTheCurrentRecord) {
    Serve(&FDevice);
    for (const std::string request :
         {"hello", "", "<PoliceRequest type=\"Anything\"><RoomNo>1</RoomNo></PoliceRequest>", "<broken",
          "\xff"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(Ask(request), FrameMessage(Answer));
        // Bytes that are not UTF-8 reach the handler as the empty text; the log keeps them, escaped.
        std::vector<std::string> log{"收到消息: \r\n" + Utf8OrEmpty(request), "返回结果: \r\n" + Answer};
        if (request == "\xff")
            log.insert(log.begin(), "来自 127.0.0.1 的请求不是有效的 UTF-8，按空请求处理: \\xFF");
        EXPECT_EQ(NewLog(), log);
    }
    EXPECT_EQ(FDevice.Reads(), 5);
}

TEST_F(PoliceServeTest, SalutationFollowsTheGenderAndTheCardTypeIsFixed) {
    struct {
        std::string GenderID, SalutationID;
    } cases[] = {{"1", "2"},  {"0", "1"},      {"02", "3"},
                 {"-1", "0"}, {"+4", "5"},     {"2147483647", "2147483648"},
                 {" 1", "2"}, {"\t0\r\n", "1"}};  // the gender is read without the blanks around it
    Serve(&FDevice);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.GenderID);
        FDevice.Script([&] { FDevice.Guest->GenderID = c.GenderID; });
        EXPECT_EQ(Ask("hello"), FrameMessage(GuestAnswer(c.GenderID, c.SalutationID)));
    }
}

TEST_F(PoliceServeTest, GenderThatIsNoIntegerEndsTheRequestWithoutAnswer) {
    Serve(&FDevice);
    for (const std::string gender : {"M", "", " ", "1 2", "1.0", "0x1"}) {
        SCOPED_TRACE(gender);
        FDevice.Script([&] { FDevice.Guest->GenderID = gender; });
        EXPECT_EQ(Ask("hello"), "");
        // No answer, and the reason in the log.
        EXPECT_EQ(NewLog(), (std::vector<std::string>{"收到消息: \r\nhello",
                                                      "请求处理出错，127.0.0.1 的连接已关闭，没有应答: "
                                                      "客人记录的 GenderID 无法换算 SalutationID: '" +
                                                          gender + "' 不是有效的整数"}));
    }
}

TEST_F(PoliceServeTest, WithoutARecordOrADeviceTheAnswerIsEmpty) {
    FDevice.Guest.reset();
    Serve(&FDevice);
    EXPECT_EQ(Ask("hello"), EmptyAnswer + '\0');
    EXPECT_EQ(NewLog(), (std::vector<std::string>{"收到消息: \r\nhello", "返回结果: \r\n" + EmptyAnswer}));
    EXPECT_EQ(FDevice.Reads(), 1);

    FServer.reset();
    PoliceDevice = nullptr;
    Serve(nullptr);
    EXPECT_EQ(Ask("hello"), EmptyAnswer + '\0');
    EXPECT_EQ(FDevice.Reads(), 1);
}

TEST_F(PoliceServeTest, ChineseTextsReachThePmsAsUtf8AndTheLogAsGbk) {
    Serve(&FDevice);
    const std::string answer = Ask("hello");
    // 李雷 and 北京市东城区 in UTF-8.
    EXPECT_NE(answer.find("<Name>\xe6\x9d\x8e\xe9\x9b\xb7</Name>"), std::string::npos);
    EXPECT_NE(
        answer.find(
            "<Address>\xe5\x8c\x97\xe4\xba\xac\xe5\xb8\x82\xe4\xb8\x9c\xe5\x9f\x8e\xe5\x8c\xba</Address>"),
        std::string::npos);
    // The same in GBK in the log.
    const std::string log = ReadFileBytes(TLogFile::FileNameFor(FHome.Path(), Now()));
    EXPECT_NE(log.find("<Name>\xc0\xee\xc0\xd7</Name>"), std::string::npos);
    EXPECT_NE(log.find("<Address>\xb1\xb1\xbe\xa9\xca\xd0\xb6\xab\xb3\xc7\xc7\xf8</Address>"),
              std::string::npos);
}

TEST_F(PoliceServeTest, RecordTextsAreEscapedIntoAWellFormedAnswer) {
    FDevice.Guest->Name = "Tom & Jerry";
    FDevice.Guest->Address = "<b>";
    Serve(&FDevice);
    const std::string answer = Ask("hello");
    EXPECT_NE(answer.find("<Name>Tom &amp; Jerry</Name>"), std::string::npos);
    EXPECT_NE(answer.find("<Address>&lt;b&gt;</Address>"), std::string::npos);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(answer.c_str()));
    EXPECT_STREQ(document.child("PoliceResponse").child("Guest").child_value("Name"), "Tom & Jerry");
}

TEST_F(PoliceServeTest, DeviceErrorEndsTheRequestWithoutAnswer) {
    Serve(&FDevice);
    FDevice.Script([&] { FDevice.Throw = true; });
    EXPECT_EQ(Ask("hello"), "");
    EXPECT_EQ(NewLog(), (std::vector<std::string>{
                            "收到消息: \r\nhello",
                            "请求处理出错，127.0.0.1 的连接已关闭，没有应答: 身份证阅读器没有响应"}));
}

TEST_F(PoliceServeTest, OnlyTheFirstOfTwoRequestsInOneWriteIsAnswered) {
    Serve(&FDevice);
    KeepConnection = true;  // has no effect on this kind
    EXPECT_EQ(SendAndReadToClose(Port(), FrameMessage("first") + FrameMessage("second")),
              FrameMessage(Answer));
    EXPECT_EQ(FDevice.Reads(), 1);
}

TEST_F(PoliceServeTest, WriteErrorIsDroppedSilently) {
    PoliceDevice = &FDevice;
    const std::size_t logged = LogEntries(FHome.Path()).size();
    TBrokenConnection connection;
    EXPECT_NO_THROW(TPoliceMessageHandler(nullptr).HandleMessage(connection, "hello"));
    EXPECT_EQ(LogEntries(FHome.Path(), logged),
              (std::vector<std::string>{"收到消息: \r\nhello", "返回结果: \r\n" + Answer}));
}

}  // namespace
