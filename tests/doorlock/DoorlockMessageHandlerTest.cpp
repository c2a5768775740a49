// The door-lock request handler over a test device and an in-memory connection, with the process
// services of a temporary home (SQLite record store).

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/BaseDoorlockUnit.h"
#include "host/ProcessState.h"
#include "host/Startup.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/doorlock/RecordRows.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/LoopbackClient.h"
#include "wire/MessageFramer.h"

namespace {

class TMemoryConnection : public TConnection {
public:
    std::vector<std::string> Writes;
    bool Fail = false;
    void Write(std::string_view Bytes) override {
        if (Fail) throw std::runtime_error("发送响应失败: Broken pipe");
        Writes.emplace_back(Bytes);
    }
};

// A check-out date long after any day the tests run on: for cards that start now.
const std::string FarCheckOutDate = "2099-03-17";

// Positions 0 to 10 of a card-issue request for building 1, floor 2, room 15.
std::vector<std::string> IssueChildren() {
    return {"REQ-9", "R001", "1", "2", "15", "张三", "2024-03-15", "14:30:00", "2024-03-17", "12:00:00", "0"};
}

std::string Request(const std::string& TypeAttribute, const std::vector<std::string>& Children = {}) {
    std::string xml = "<DoorRequest" + TypeAttribute + ">";
    for (std::size_t i = 0; i < Children.size(); ++i) {
        const std::string name = "F" + std::to_string(i);
        xml += "<" + name + ">" + Children[i] + "</" + name + ">";
    }
    return xml + "</DoorRequest>";
}
std::string IssueRequest(const std::vector<std::string>& Children = IssueChildren()) {
    return Request(" type=\"IssueCard\"", Children);
}

std::string Minute(TDateTime Value) {
    return FormatDateTime("yyyy-mm-dd hh:nn", Value);
}

class DoorlockMessageHandlerTest : public ::testing::Test {
protected:
    // Settings of [DoorlockOption]; the record store starts with both tables empty.
    void Start(const std::string& DoorlockOptions = "") {
        WriteFileBytes(FHome.Path() / "Option.ini", "[DoorlockOption]\r\n" + DoorlockOptions);
        TDoorlockRecordManager::CreateTables(RecordStoreConnection(FHome.Path()));
        FProcess = std::make_unique<TProcessGuard>(FHome.Path());
        FDevice.CardNo = 20152403151420;
        Doorlock = &FDevice;
    }
    void TearDown() override { FProcess.reset(); }

    void Handle(const std::string& Text) {
        TDoorlockMessageHandler(nullptr).HandleMessage(FConnection, Text);
    }
    std::vector<std::string> Log() const { return LogEntries(FHome.Path()); }
    TRows Records() const {
        return QueryRows(
            FHome.Path() / "Client.mdb",
            "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
            "IsCopy, GuestName from T_IssueCardRecord order by rowid");
    }
    TRows Rooms() const {
        return QueryRows(FHome.Path() / "Client.mdb",
                         "select RoomNo, LastCheckInTime from T_Room order by rowid");
    }

    TTempDir FHome;
    std::unique_ptr<TProcessGuard> FProcess;
    TFakeDoorlock FDevice;
    TMemoryConnection FConnection;
};

TEST_F(DoorlockMessageHandlerTest, EachRequestAnswersAndLogsItsRow) {
    struct {
        std::string Type;
        bool Result;
        std::string Answer;
        std::string LogLine;
    } cases[] = {
        {"IssueCard", true, DoorAnswer("200", "发卡成功", "20152403151420"), "房间(15)发卡成功"},
        {"IssueCard", false, DoorAnswer("500", "发卡失败", "0"), "房间(15)发卡失败"},
        {"ReadCard", true, DoorAnswer("200", "读卡成功", "20152403151420"),
         "读卡成功，卡号为：20152403151420"},
        {"ReadCard", false, DoorAnswer("500", "读卡失败", "0"), "读卡失败"},
        {"EraseCard", true, DoorAnswer("200", "注销卡成功 ", "0"), "注销卡成功"},
        {"EraseCard", false, DoorAnswer("500", "注销卡失败 ", "0"), "注销卡失败"},
    };
    Start();
    std::size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type + (c.Result ? " true" : " false"));
        FDevice.Result = c.Result;
        FConnection.Writes.clear();
        const std::string request =
            c.Type == "IssueCard" ? IssueRequest() : Request(" type=\"" + c.Type + "\"");
        Handle(request);
        EXPECT_EQ(FConnection.Writes, std::vector<std::string>{FrameMessage(c.Answer)});
        const std::vector<std::string> expected = {"收到消息: \r\n" + request, "执行操作->", c.LogLine,
                                                   "返回数据:" + c.Answer, "完成一次操作"};
        EXPECT_EQ(LogEntries(FHome.Path(), logged), expected);
        logged = Log().size();
    }
    EXPECT_EQ(FDevice.Issues().size(), 2u);
    EXPECT_EQ(FDevice.Count("ReadCard"), 2);
    EXPECT_EQ(FDevice.Count("EraseCard"), 2);
}

TEST_F(DoorlockMessageHandlerTest, TypeIsTrimmedAndCaseSensitive) {
    Start();
    Handle(Request(" type=\" \tReadCard\r\n \""));
    EXPECT_EQ(FConnection.Writes.size(), 1u);

    const std::string empty = DoorAnswer("", "", "0");
    for (const std::string type : {" type=\"readcard\"", " type=\"\"", "", " type=\"Erase\""}) {
        SCOPED_TRACE(type);
        const std::size_t logged = Log().size();
        const std::string request = Request(type);
        Handle(request);
        EXPECT_EQ(FConnection.Writes.size(), 1u);  // nothing more sent
        const std::vector<std::string> expected = {"收到消息: \r\n" + request, "执行操作->",
                                                   "返回数据:" + empty, "完成一次操作"};
        EXPECT_EQ(LogEntries(FHome.Path(), logged), expected);
    }
    EXPECT_EQ(FDevice.Count("ReadCard"), 1);
}

TEST_F(DoorlockMessageHandlerTest, TextThatIsNoDocumentFailsBeforeAnythingElse) {
    Start();
    for (const std::string text : {"", "not xml", "<DoorRequest type=\"ReadCard\">",
                                   "<!-- only a comment -->", "<a type='ReadCard'><b></a>"}) {
        SCOPED_TRACE(text);
        const std::size_t logged = Log().size();
        EXPECT_THROW(Handle(text), std::runtime_error);
        EXPECT_EQ(LogEntries(FHome.Path(), logged), std::vector<std::string>{"收到消息: \r\n" + text});
    }
    EXPECT_TRUE(FConnection.Writes.empty());
    EXPECT_EQ(FDevice.Count("ReadCard"), 0);
}

TEST_F(DoorlockMessageHandlerTest, IncompleteOrUnreadableIssueRequestsFailBeforeTheDevice) {
    Start("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    std::vector<std::vector<std::string>> requests;
    for (std::size_t size = 2; size <= 10; ++size) {  // positions 0 to size-1 only
        auto children = IssueChildren();
        children.resize(size);
        requests.push_back(children);
    }
    for (auto [position, text] :
         {std::pair{6, "2024-02-30"}, {6, "15.03.2024"}, {7, "25:00"}, {8, "2024-03-"}, {9, "noon"}}) {
        auto children = IssueChildren();
        children[position] = text;
        requests.push_back(children);
    }
    for (const auto& children : requests) {
        const std::string request = IssueRequest(children);
        SCOPED_TRACE(request);
        const std::size_t logged = Log().size();
        EXPECT_THROW(Handle(request), std::exception);
        EXPECT_EQ(LogEntries(FHome.Path(), logged),
                  (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->"}));
    }
    EXPECT_TRUE(FConnection.Writes.empty());
    EXPECT_TRUE(FDevice.Issues().empty());
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Rooms().empty());
}

TEST_F(DoorlockMessageHandlerTest, DeviceErrorSendsNothingButKeepsWhatWasDone) {
    Start("UseNativeDoorlockDb=1\r\n");
    FDevice.Throws["IssueCard"] = "the building code is not a number";
    auto children = IssueChildren();
    children[8] = FarCheckOutDate;  // a card that starts now still opens a door
    children[10] = "1";             // a copy card of a room without a row adds the row first
    children.push_back("true");
    EXPECT_THROW(Handle(IssueRequest(children)), std::runtime_error);
    EXPECT_TRUE(FConnection.Writes.empty());
    EXPECT_TRUE(KeepConnection);
    EXPECT_EQ(Rooms().size(), 1u);
    EXPECT_EQ(Log().back(), "新建房间1215");
}

TEST_F(DoorlockMessageHandlerTest, IssueCardPassesTheRequestToTheDevice) {
    Start("DelayMinutes=10\r\nDelayMinutes2=30\r\n");
    auto children = IssueChildren();
    children[5] = "O'Brien &amp; 李";
    Handle(IssueRequest(children));
    ASSERT_EQ(FDevice.Issues().size(), 1u);
    const auto issue = FDevice.Issues()[0];
    EXPECT_EQ(issue.RegisterId, "R001");
    EXPECT_EQ(issue.Building, "1");
    EXPECT_EQ(issue.Floor, "2");
    EXPECT_EQ(issue.Room, "15");
    EXPECT_EQ(issue.GuestName, "O'Brien & 李");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", issue.CheckIn), "2024-03-15 14:20:00");
    EXPECT_EQ(issue.CheckIn2, issue.CheckIn);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", issue.CheckOut), "2024-03-17 12:30:00");
    EXPECT_EQ(issue.CheckOut2, issue.CheckOut);
    EXPECT_FALSE(issue.IsCopy);
    // Whatever the request holds at position 0, RequestID stays empty.
    EXPECT_EQ(FConnection.Writes[0], FrameMessage(DoorAnswer("200", "发卡成功", "20152403151420")));
}

TEST(DoorlockMessageTextTest, BooleanTexts) {
    for (const char* text :
         {"1", "-1", "+7", "0010", "123456789012345678901234567890", "true", "True", "TRUE", "tRuE"})
        EXPECT_TRUE(BooleanText(text)) << text;
    for (const char* text :
         {"0", "-0", "000", "false", "FALSE", "yes", "", " 1", "1 ", "1.5", "on", "+", "T"})
        EXPECT_FALSE(BooleanText(text)) << text;
}

TEST_F(DoorlockMessageHandlerTest, CopyFlagAndKeepConnectionFollowTheirPositions) {
    Start();
    struct {
        std::string Copy;
        const char* Keep;  // nullptr: no child at position 11
        bool KeepBefore, ExpectedCopy, ExpectedKeep;
    } cases[] = {
        {"1", nullptr, true, true, true},    {"true", nullptr, false, true, false},
        {"TRUE", "true", false, true, true}, {"yes", "yes", true, false, false},
        {"", "1", false, false, true},       {"0", "0", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Copy + " / " + (c.Keep ? c.Keep : "(none)"));
        auto children = IssueChildren();
        children[10] = c.Copy;
        if (c.Keep) {
            children.push_back(c.Keep);
            children.push_back("ignored");  // position 12 is not read
        }
        KeepConnection = c.KeepBefore;
        Handle(IssueRequest(children));
        EXPECT_EQ(FDevice.Issues().back().IsCopy, c.ExpectedCopy);
        EXPECT_EQ(KeepConnection.load(), c.ExpectedKeep);
    }
    // Other requests leave the flag alone.
    KeepConnection = true;
    Handle(Request(" type=\"ReadCard\""));
    Handle(Request(" type=\"EraseCard\""));
    EXPECT_TRUE(KeepConnection);
}

TEST_F(DoorlockMessageHandlerTest, WithoutADeviceEveryRequestFails) {
    Start("SaveDoorlockRecord=1\r\n");
    Doorlock = nullptr;
    Handle(IssueRequest());
    Handle(Request(" type=\"ReadCard\""));
    Handle(Request(" type=\"EraseCard\""));
    EXPECT_EQ(FConnection.Writes,
              (std::vector<std::string>{FrameMessage(DoorAnswer("500", "发卡失败", "0")),
                                        FrameMessage(DoorAnswer("500", "读卡失败", "0")),
                                        FrameMessage(DoorAnswer("500", "注销卡失败 ", "0"))}));
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(DoorlockMessageHandlerTest, FailedIssueAnswersWithTheNumberTheDeviceSet) {
    Start();
    FDevice.Result = false;
    FDevice.FailedCardNo = 42;
    Handle(IssueRequest());
    FDevice.CardNo = 7;
    Handle(Request(" type=\"ReadCard\""));  // a failed read always answers 0
    EXPECT_EQ(FConnection.Writes,
              (std::vector<std::string>{FrameMessage(DoorAnswer("500", "发卡失败", "42")),
                                        FrameMessage(DoorAnswer("500", "读卡失败", "0"))}));
}

TEST_F(DoorlockMessageHandlerTest, WriteErrorIsLoggedAndTheRequestEndsNormally) {
    Start();
    FConnection.Fail = true;
    const std::size_t logged = Log().size();
    const std::string request = Request(" type=\"EraseCard\"");
    Handle(request);
    const std::vector<std::string> expected = {"收到消息: \r\n" + request,
                                               "执行操作->",
                                               "注销卡成功",
                                               "发送响应失败: Broken pipe",
                                               "返回数据:" + DoorAnswer("200", "注销卡成功 ", "0"),
                                               "完成一次操作"};
    EXPECT_EQ(LogEntries(FHome.Path(), logged), expected);
}

TEST(DoorlockMessageTextTest, InsertedTextsAreEscaped) {
    using namespace DoorlockMessageHandlerUnit;
    TResponse response;
    response.RequestID = "a&b";
    response.ResultCode = "<500>";
    response.ResultMessage = "x > y & z";
    response.CardNo = -12;
    EXPECT_EQ(ResponseToXml(response),
              "<DoorResponse><RequestID>a&amp;b</RequestID><ResultCode>&lt;500&gt;</ResultCode>"
              "<ResultMessage>x &gt; y &amp; z</ResultMessage><CardNo>-12</CardNo></DoorResponse>");
    EXPECT_EQ(ResponseToXml(TResponse{}), DoorAnswer("", "", "0"));
}

TEST_F(DoorlockMessageHandlerTest, DelaysAndTheAuditRowWithoutTheRoomStore) {
    Start("DelayMinutes=10\r\nDelayMinutes2=30\r\nSaveDoorlockRecord=1\r\n");
    FDevice.Result = false;  // a failed write is recorded too, with card number 0
    Handle(IssueRequest());
    EXPECT_EQ(Records(), (TRows{{"R001", "0", "1215", "1", "2024-03-15 14:20:00", "2024-03-15 14:20:00",
                                 "2024-03-17 12:30:00", "0", "张三"}}));
    EXPECT_TRUE(Rooms().empty());
}

TEST_F(DoorlockMessageHandlerTest, RoomStoreGivesNewCardsAFreshMomentAndCopiesTheStoredOne) {
    Start("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    auto newCard = IssueChildren();
    newCard[8] = FarCheckOutDate;  // cards start now
    auto copy = newCard;
    copy[10] = "1";

    // A copy of a room without a row: now less the delay, and the row is added.
    const TDateTime before = IncMinute(Now(), -10);
    Handle(IssueRequest(copy));
    const TDateTime after = IncMinute(Now(), -10);
    ASSERT_EQ(FDevice.Issues().size(), 1u);
    const TDateTime first = FDevice.Issues()[0].CheckIn;
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    EXPECT_EQ(Rooms(), (TRows{{"1215", FormatDateTime("yyyy-mm-dd hh:nn:ss", first)}}));
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "新建房间1215"), log.end());

    // A second copy carries the same moment, whatever the request asks for.
    Handle(IssueRequest(copy));
    EXPECT_EQ(Minute(FDevice.Issues()[1].CheckIn), Minute(first));

    // A new card whose write fails leaves the stored moment alone.
    FDevice.Result = false;
    Handle(IssueRequest(newCard));
    EXPECT_EQ(Rooms(), (TRows{{"1215", FormatDateTime("yyyy-mm-dd hh:nn:ss", first)}}));

    // A new card that is written replaces it with its own fresh moment.
    FDevice.Result = true;
    Handle(IssueRequest(newCard));
    const TDateTime fresh = FDevice.Issues()[3].CheckIn;
    EXPECT_EQ(Rooms(), (TRows{{"1215", FormatDateTime("yyyy-mm-dd hh:nn:ss", fresh)}}));

    // Every write has its audit row; CheckInTime is what the request asked for (less the delay).
    const TRows records = Records();
    ASSERT_EQ(records.size(), 4u);
    const std::vector<std::string> copies = {"1", "1", "0", "0"},
                                   cardNos = {"20152403151420", "20152403151420", "0", "20152403151420"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i][1], cardNos[i]);
        EXPECT_EQ(records[i][4], FormatDateTime("yyyy-mm-dd hh:nn:ss", FDevice.Issues()[i].CheckIn));
        EXPECT_EQ(records[i][5], "2024-03-15 14:20:00");
        EXPECT_EQ(records[i][7], copies[i]);
    }
}

}  // namespace
