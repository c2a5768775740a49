// The hand-tag kind end to end: the entry procedure with a scripted device, the real listener over
// loopback, the log; and the handler's write errors over an in-memory connection.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <stdexcept>

#include "base/TextCodec.h"
#include "hand/HandInterface.h"
#include "hand/HandMessageHandlerUnit.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "tests/base/TempDir.h"
#include "tests/hand/TestHand.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/InProcessKindTest.h"
#include "tests/integration/LoopbackClient.h"
#include "wire/MessageFramer.h"

namespace {

// Builds the expected answer by plain concatenation and escapes nothing, so a caller whose number
// holds markup characters must pass it already escaped. RequestID stays empty, although the
// requests carry one.
std::string HandAnswer(const std::string& Code, const std::string& Message, const std::string& HandNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + Code + "</ResultCode><ResultMessage>" +
           Message + "</ResultMessage><HandNo>" + HandNo + "</HandNo></DoorResponse>";
}
// What the handler logs as its returned data for a type it does not know; the client itself gets
// nothing.
const std::string EmptyAnswer = HandAnswer("", "", "");

// The fixed id 77 shows that the answers do not echo it. Type goes into the attribute unescaped.
std::string Request(const std::string& Type) {
    return "<HandRequest type=\"" + Type + "\"><RequestID>77</RequestID></HandRequest>";
}

using HandServeTest = TInProcessKindTest<TBaseHand, RunHandInterface, 4, TTestHand>;

// Checks the whole chain once: the entry procedure publishes kind and device in the process
// globals, the start line appears, and one request comes back framed.
TEST_F(HandServeTest, EntryProcedureServesTheHandTagKindOnItsPort) {
    Serve(&FDevice);
    EXPECT_EQ(InterfaceKind.load(), 4);
    EXPECT_EQ(HandDevice, &FDevice);
    EXPECT_EQ(FServer->StatusLines(), std::vector<std::string>{"手牌接口监听服务器已经启动..."});
    EXPECT_EQ(Ask(Request("ReadHand")), FrameMessage(HandAnswer("200", "读手牌卡成功", "H-0815")));
    EXPECT_THROW(TWireClient{FHome.Port(1)}, std::runtime_error);  // the door-lock port stays closed
}

// The client's text and the log's text are separate strings and often differ: a failed issue
// answers "发手牌卡失败" but logs "发手牌失败". The space at the end of both erase messages belongs to the
// expected answer. In the failed read the scripted device still returns H-0815, so the empty
// number there shows that the handler drops it.
TEST_F(HandServeTest, EveryResultRowAnswersAndLogsItsTexts) {
    struct {
        std::string Type;
        bool Result;
        std::string Answer, LogLine;
    } cases[] = {
        {"IssueHand", true, HandAnswer("200", "写手牌卡成功", "H-0815"), "写手牌卡成功"},
        {"IssueHand", false, HandAnswer("500", "发手牌卡失败", "H-0815"), "发手牌失败"},
        {"ReadHand", true, HandAnswer("200", "读手牌卡成功", "H-0815"), "读手牌成功，卡号为：H-0815"},
        {"ReadHand", false, HandAnswer("500", "读手牌卡失败", ""), "读手牌失败"},
        {"EraseHand", true, HandAnswer("200", "注销手牌成功 ", "H-0815"), "注销手牌成功"},
        {"EraseHand", false, HandAnswer("500", "注销手牌失败 ", "H-0815"), "注销手牌失败"},
    };
    Serve(&FDevice);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type + (c.Result ? " true" : " false"));
        // The server is already running and may read Result from another thread, so it is set
        // under the device's lock.
        FDevice.Script([&] { FDevice.Result = c.Result; });
        const std::string request = Request(c.Type);
        EXPECT_EQ(Ask(request), FrameMessage(c.Answer));
        EXPECT_EQ(NewLog(), (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->", c.LogLine,
                                                      "返回数据:" + c.Answer, "完成一次操作"}));
    }
    // One device call per row, in table order, so a failed result leads to no second attempt.
    EXPECT_EQ(FDevice.Calls(), (std::vector<std::string>{"IssueHand", "IssueHand", "ReadHand", "ReadHand",
                                                         "EraseHand", "EraseHand"}));
}

// Unlike a failed read, these two pass on whatever number the device gave. With an empty one the
// HandNo element must still be present, just without text.
TEST_F(HandServeTest, FailedIssueAndEraseForwardAnEmptyNumberToo) {
    Serve(&FDevice);
    FDevice.Script([&] {
        FDevice.Result = false;
        FDevice.Number = "";
    });
    EXPECT_EQ(Ask(Request("IssueHand")), FrameMessage(HandAnswer("500", "发手牌卡失败", "")));
    EXPECT_EQ(Ask(Request("EraseHand")), FrameMessage(HandAnswer("500", "注销手牌失败 ", "")));
}

// The spaces around ReadHand are ignored, but a different case makes the type unknown. An unknown
// type still runs through the handler to its last log line, yet sends nothing.
TEST_F(HandServeTest, TypeIsTrimmedAndCaseSensitive) {
    Serve(&FDevice);
    EXPECT_EQ(Ask("<HandRequest type=\" ReadHand \"/>"),
              FrameMessage(HandAnswer("200", "读手牌卡成功", "H-0815")));
    // Discards the entries of the request above, so that the loop compares only what its own
    // requests log.
    NewLog();
    // The wrong case, an empty type, no type attribute at all, and a type that belongs to the
    // door-lock kind.
    for (const std::string& request : {std::string("<HandRequest type=\"readhand\"/>"), Request(""),
                                       std::string("<HandRequest/>"), Request("IssueCard")}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(Ask(request), "");
        EXPECT_EQ(NewLog(), (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->",
                                                      "返回数据:" + EmptyAnswer, "完成一次操作"}));
    }
    // The one call comes from the trimmed ReadHand; none of the four unknown types reached the
    // device.
    EXPECT_EQ(FDevice.Calls().size(), 1u);
}

// These texts fail before a type can be read, so the log has no "执行操作->" line and the device is
// not called. The third text is an element that is never closed.
TEST_F(HandServeTest, TextThatIsNoDocumentIsOnlyLogged) {
    Serve(&FDevice);
    for (const std::string text : {"", "hello", "<HandRequest type=\"ReadHand\">", "\xff\xfe"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Ask(text), "");
        // Bytes that are not UTF-8 reach the handler as the empty text; the log keeps them, escaped. No
        // answer, and why.
        std::vector<std::string> log = NewLog();
        // Invalid UTF-8 adds one entry in front of the usual two. ASSERT stops the test here on
        // another count, because the indexing below relies on it.
        ASSERT_EQ(log.size(), text == "\xff\xfe" ? 3u : 2u);
        if (log.size() == 3) {
            EXPECT_EQ(log.front(), "来自 127.0.0.1 的请求不是有效的 UTF-8，按空请求处理: \\xFF\\xFE");
        }
        // Counting from the end fits both lengths: the received text is entry 0 of 2, or entry 1
        // of 3.
        EXPECT_EQ(log.at(log.size() - 2), "收到消息: \r\n" + Utf8OrEmpty(text));
        // Only the beginning is compared, since the parser's own description of the error follows
        // it.
        EXPECT_TRUE(
            log.back().starts_with("请求处理出错，127.0.0.1 的连接已关闭，没有应答: 请求不是 XML 文档: "))
            << log.back();
    }
    EXPECT_TRUE(FDevice.Calls().empty());
}

// The exception leaves the handler in the middle of the operation: the log goes from "执行操作->"
// straight to the error, with no result, returned data or completion line.
TEST_F(HandServeTest, DeviceErrorEndsTheRequestWithoutAnswer) {
    Serve(&FDevice);
    FDevice.Script([&] { FDevice.Throw = true; });
    const std::string request = Request("IssueHand");
    EXPECT_EQ(Ask(request), "");
    EXPECT_EQ(NewLog(),
              (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->",
                                        "请求处理出错，127.0.0.1 的连接已关闭，没有应答: 手牌机没有响应"}));
}

// A null device is a valid setup: each operation answers with its ordinary failure text and an
// empty number, and the server keeps serving the next request.
TEST_F(HandServeTest, WithoutADeviceEveryRequestFails) {
    Serve(nullptr);
    EXPECT_EQ(HandDevice, nullptr);
    EXPECT_EQ(Ask(Request("IssueHand")), FrameMessage(HandAnswer("500", "发手牌卡失败", "")));
    EXPECT_EQ(Ask(Request("ReadHand")), FrameMessage(HandAnswer("500", "读手牌卡失败", "")));
    EXPECT_EQ(Ask(Request("EraseHand")), FrameMessage(HandAnswer("500", "注销手牌失败 ", "")));
}

TEST_F(HandServeTest, ChineseNumbersReachThePmsAsUtf8AndTheLogAsGbk) {
    Serve(&FDevice);
    FDevice.Script([&] { FDevice.Number = "手牌甲1"; });
    // The expected text is spelled in bytes to pin the encoding on the wire. The last digit is
    // written \x31 because a plain 1 right after \xb2 would be read as a third hex digit of that
    // escape.
    EXPECT_EQ(
        Ask(Request("ReadHand")),
        FrameMessage(
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
            "\xe8\xaf\xbb\xe6\x89\x8b\xe7\x89\x8c\xe5\x8d\xa1\xe6\x88\x90\xe5\x8a\x9f"
            "</ResultMessage><HandNo>\xe6\x89\x8b\xe7\x89\x8c\xe7\x94\xb2\x31</HandNo></DoorResponse>"));
    // Reads the raw file, because the GBK bytes themselves are under test.
    const std::string log = ReadFileBytes(TLogFile::FileNameFor(FHome.Path(), Now()));
    // 读手牌成功，卡号为：手牌甲1 in GBK.
    EXPECT_NE(log.find("\xb6\xc1\xca\xd6\xc5\xc6\xb3\xc9\xb9\xa6\xa3\xac\xbf\xa8\xba\xc5\xce\xaa\xa3\xba"
                       "\xca\xd6\xc5\xc6\xbc\xd7\x31"),
              std::string::npos);
}

// The first check compares the escaped bytes; parsing the answer then shows that a client gets the
// device's original text back.
TEST_F(HandServeTest, DeviceTextsAreEscapedIntoAWellFormedAnswer) {
    Serve(&FDevice);
    FDevice.Script([&] { FDevice.Number = "Tom & Jerry <7>"; });
    const std::string answer = Ask(Request("IssueHand"));
    EXPECT_EQ(answer, FrameMessage(HandAnswer("200", "写手牌卡成功", "Tom &amp; Jerry &lt;7&gt;")));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(answer.c_str()));
    EXPECT_STREQ(document.child("DoorResponse").child_value("HandNo"), "Tom & Jerry <7>");
}

// Both frames arrive together, yet the connection closes after the first answer. The call list
// shows that the erase was dropped unexecuted, not merely left unanswered.
TEST_F(HandServeTest, OnlyTheFirstOfTwoRequestsInOneWriteIsAnswered) {
    Serve(&FDevice);
    KeepConnection = true;  // has no effect on this kind
    EXPECT_EQ(
        SendAndReadToClose(Port(), FrameMessage(Request("ReadHand")) + FrameMessage(Request("EraseHand"))),
        FrameMessage(HandAnswer("200", "读手牌卡成功", "H-0815")));
    EXPECT_EQ(FDevice.Calls(), std::vector<std::string>{"ReadHand"});
}

// Calls the handler directly, without a server, so the test has to set HandDevice itself. The
// failed send is logged between the result and the returned data, and HandleMessage must return
// without throwing.
TEST_F(HandServeTest, WriteErrorIsLoggedAndTheRequestEndsNormally) {
    HandDevice = &FDevice;
    // Remembers how many entries exist already, so that only those of this request are compared.
    const std::size_t logged = LogEntries(FHome.Path()).size();
    TBrokenConnection connection;
    const std::string request = Request("EraseHand");
    THandMessageHandler(nullptr).HandleMessage(connection, request);
    const std::string answer = HandAnswer("200", "注销手牌成功 ", "H-0815");
    EXPECT_EQ(LogEntries(FHome.Path(), logged),
              (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->", "注销手牌成功",
                                        "发送响应失败: Broken pipe", "返回数据:" + answer, "完成一次操作"}));
}

}  // namespace
