// Card writes through the real keybridge --headless over loopback, with a slow virtual encoder: every
// card the encoder writes is answered as written or recorded when it is written late; the waits for a
// room's turn and the encoder's have the encoder's limit; a card that would open no door is never written.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/DateTime.h"
#include "icdll/CardData.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string FailedIssue = DoorAnswer("500", "发卡失败", "0");
const std::string Written = "<ResultCode>200</ResultCode>";

// A card-issue request for building 1, floor 2 and Room, with check-in and check-out as
// "yyyy-mm-dd hh:nn[:ss]".
std::string IssueRequest(const std::string& Room, const std::string& CheckIn, const std::string& CheckOut,
                         const std::string& Copy = "0") {
    std::vector<std::string> children = {"REQ", "REG-7", "1", "2", Room, "Guest"};
    for (const std::string& moment : {CheckIn, CheckOut}) {
        children.push_back(moment.substr(0, moment.find(' ')));
        children.push_back(moment.substr(moment.find(' ') + 1));
    }
    children.push_back(Copy);
    return DoorRequest("IssueCard", children);
}
std::string IssueRequest(const std::string& Room) {
    return IssueRequest(Room, "2024-03-15 14:30", "2024-03-17 12:00");
}

// Days from now, as a stay that has not ended.
std::string DaysAhead(int Days) {
    return FormatDateTime("yyyy-mm-dd hh:nn", Now() + Days);
}

std::chrono::milliseconds Since(TClock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start);
}

bool WaitFor(const std::function<bool()>& Condition) {
    const auto deadline = TClock::now() + TWireClient::Patience;
    while (!Condition()) {
        if (TClock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class CardWriteTest : public ::testing::Test, protected TDoorlockHome {
protected:
    void Start(const std::string& DoorlockOptions) {
        Prepare(DoorlockOptions);
        FServer.Start(FPort);
    }

    // Sends every document at once; each answer with how long it took from the start of all.
    std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> SendAtOnce(
        const std::vector<std::string>& Documents) {
        const auto start = TClock::now();
        std::vector<std::future<std::pair<std::optional<std::string>, std::chrono::milliseconds>>> pending;
        for (const std::string& document : Documents)
            pending.push_back(std::async(std::launch::async, [this, document, start] {
                std::optional<std::string> answer = Send(document);
                return std::pair(std::move(answer), Since(start));
            }));
        std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> answers;
        for (auto& answer : pending) answers.push_back(answer.get());
        return answers;
    }

    bool LogHas(const std::string& Text) const {
        const auto log = LogEntries(Home());
        return std::find(log.begin(), log.end(), Text) != log.end();
    }
    bool LogHasPart(const std::string& Part) const {
        const auto log = LogEntries(Home());
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& Entry) { return Entry.find(Part) != std::string::npos; });
    }

    TRows Records() const {
        return QueryRows(Home() / "Client.mdb",
                         "select CardNo, RoomNo, LastCheckInTime from T_IssueCardRecord order by rowid");
    }
    TRows Rooms() const {
        return QueryRows(Home() / "Client.mdb", "select RoomNo, LastCheckInTime from T_Room order by rowid");
    }
};

// DeviceTimeoutSeconds=1 and an encoder that takes 3 s: the PMS is told the write failed, and when the
// encoder has written the card its outcome is kept: the log says so with the real card number, the audit
// row carries it, and the room remembers the card's check-in moment.
TEST_F(CardWriteTest, AWriteThatReturnsAfterItsLimitIsRecordedWithItsRealCardNumber) {
    Start("DeviceTimeoutSeconds=1\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    Encoder("set", "delay-ms 3000");
    const auto asked = TClock::now();
    EXPECT_EQ(Send(IssueRequest("15", "2024-03-15 14:30", DaysAhead(2))), FailedIssue);
    EXPECT_LE(Since(asked), 2500ms);
    EXPECT_TRUE(LogHas("门锁发卡器在 1 秒内没有应答"));

    ASSERT_TRUE(WaitFor([&] { return LogHasPart("的卡在应答发卡失败之后写成"); }));
    const std::string shown = Encoder("show");
    ASSERT_TRUE(shown.starts_with("guest ")) << shown;
    const std::string data = shown.substr(6, CardData::Length);
    const std::string cardNo = std::to_string(CardData::CardNumber(data));
    EXPECT_TRUE(LogHas("发卡成功,卡号为:" + cardNo));
    EXPECT_TRUE(LogHas("房间(15)的卡在应答发卡失败之后写成，卡号为:" + cardNo));

    ASSERT_TRUE(WaitFor([&] { return Records().size() == 1 && Rooms().size() == 1; }));
    const TRows records = Records();
    EXPECT_EQ(records[0][0], cardNo);
    EXPECT_EQ(records[0][1], "1215");
    // The moment on the card, to the minute, is the one recorded and remembered for the room.
    EXPECT_EQ(FormatDateTime("yymmddhhnn", StrToDateTime(records[0][2])), data.substr(9, 10));
    EXPECT_EQ(Rooms(), (TRows{{"1215", records[0][2]}}));
    EXPECT_EQ(FServer.Stop(), 0);
}

// Eight writes queued behind a slow encoder: those whose turn comes within the limit are written and get
// their full limit for the write, so every card the encoder wrote (by its own count) was answered "200";
// the others never reach the encoder.
TEST_F(CardWriteTest, EveryCardTheEncoderWritesIsAnsweredAsWritten) {
    Start("DeviceTimeoutSeconds=2\r\nSaveDoorlockRecord=1\r\n");
    Encoder("set", "delay-ms 700");
    const int beepsBefore = Beeps();
    std::vector<std::string> documents;
    for (int room = 10; room < 18; ++room) documents.push_back(IssueRequest(std::to_string(room)));
    int written = 0;
    for (const auto& [answer, took] : SendAtOnce(documents)) {
        ASSERT_TRUE(answer);
        if (answer->find(Written) != std::string::npos)
            ++written;
        else
            EXPECT_EQ(*answer, FailedIssue);
    }
    EXPECT_EQ(Beeps() - beepsBefore, written);
    EXPECT_GE(written, 2);                     // the second waited 0.7 s of its 2 s
    EXPECT_LT(written, 8);                     // the last would have waited 4.9 s
    EXPECT_FALSE(LogHasPart("秒内没有应答"));  // no write was cut off

    // Each card written has its audit row with its number.
    ASSERT_TRUE(WaitFor([&] {
        const TRows rows = Records();
        return std::count_if(rows.begin(), rows.end(), [](const auto& Row) { return Row[0] != "0"; }) ==
               written;
    }));
    EXPECT_EQ(FServer.Stop(), 0);
    EXPECT_EQ(Records().size(), static_cast<std::size_t>(written));  // none for a write that never started
}

// Five writes for one room, a 1.5 s encoder and a 2 s limit: each is answered within twice the limit,
// whether its room's turn came in time or not; every card written was answered "200".
TEST_F(CardWriteTest, WritesForOneRoomWaitForTheirTurnWithinTheLimit) {
    Start("DeviceTimeoutSeconds=2\r\n");
    Encoder("set", "delay-ms 1500");
    const int beepsBefore = Beeps();
    int written = 0;
    for (const auto& [answer, took] : SendAtOnce(std::vector<std::string>(5, IssueRequest("15")))) {
        ASSERT_TRUE(answer);
        EXPECT_LE(took, 4000ms + 1500ms);  // twice the limit, and the machine's own time
        if (answer->find(Written) != std::string::npos)
            ++written;
        else
            EXPECT_EQ(*answer, FailedIssue);
    }
    EXPECT_EQ(Beeps() - beepsBefore, written);
    EXPECT_GE(written, 1);
    EXPECT_TRUE(LogHas("等待房间(15)的上一张卡超过 2 秒，请求没有执行"));
    EXPECT_EQ(FServer.Stop(), 0);
}

// One case of a card that may open no door: the request's moments (and copy flag), and the log line that
// says why it is refused (its beginning; empty: the card is written).
struct TValidityCase {
    std::string Name, CheckIn, CheckOut, Copy, Why;
};

// A card whose end, after the delay settings and the check-in rules, is not after its start (to the
// minute the card holds) is answered as a failed write, with the reason in the log; the encoder's card,
// the store and the audit trail stay as they were.
class CardValidityTest : public CardWriteTest {
protected:
    void Check(const std::vector<TValidityCase>& Cases) {
        for (const TValidityCase& c : Cases) {
            SCOPED_TRACE(c.Name);
            Encoder("put", "blank");
            const std::string card = Encoder("show");
            const int beepsBefore = Beeps();
            const std::size_t logged = LogEntries(Home()).size();
            const std::string document = IssueRequest("15", c.CheckIn, c.CheckOut, c.Copy);
            const std::optional<std::string> answer = Send(document);
            if (c.Why.empty()) {
                EXPECT_NE(answer.value_or("").find(Written), std::string::npos) << answer.value_or("");
                EXPECT_NE(Encoder("show"), card);
                continue;
            }
            EXPECT_EQ(answer, FailedIssue);
            EXPECT_EQ(Encoder("show"), card);
            EXPECT_EQ(Beeps(), beepsBefore);
            const std::vector<std::string> log = LogEntries(Home(), logged);
            ASSERT_EQ(log.size(), 6u);
            EXPECT_EQ(log[0], "收到消息: \r\n" + document);
            EXPECT_EQ(log[1], "执行操作->");
            EXPECT_TRUE(log[2].starts_with(c.Why)) << log[2];
            EXPECT_TRUE(log[2].ends_with(" 之后，卡打不开任何门")) << log[2];
            EXPECT_EQ(log[3], "房间(15)发卡失败");
            EXPECT_EQ(log[4], "返回数据:" + FailedIssue);
            EXPECT_EQ(log[5], "完成一次操作");
        }
    }
};

TEST_F(CardValidityTest, ACheckOutMovedToOrBeforeTheCheckInIsRefused) {
    Start("DelayMinutes2=-60\r\n");
    Check({
        {"before", "2024-03-17 14:30", "2024-03-17 15:00", "0",
         "卡未发出：房间(15)的卡结束时间 2024-03-17 14:00 不在开始时间 2024-03-17 14:30 之后"},
        {"in the same minute", "2024-03-17 14:30:10", "2024-03-17 15:30:50", "0",
         "卡未发出：房间(15)的卡结束时间 2024-03-17 14:30 不在开始时间 2024-03-17 14:30 之后"},
        {"one minute later", "2024-03-17 14:30:59", "2024-03-17 15:31", "0", ""},
    });
    EXPECT_EQ(FServer.Stop(), 0);
}

// With the room store a new card, and a copy for a room it does not know, start now: a stay that ended
// before now gives a card that opens nothing. No room is added for it and no audit row written.
TEST_F(CardValidityTest, AStayThatEndedBeforeACardStartingNowIsRefused) {
    Start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    const std::string refused = "卡未发出：房间(15)的卡结束时间 2024-03-17 12:30 不在开始时间 ";
    Check({
        {"new card", "2024-03-15 14:30", "2024-03-17 12:30", "0", refused},
        {"copy", "2024-03-15 14:30", "2024-03-17 12:30", "1", refused},
    });
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Rooms().empty());
    Check({{"new card ending tomorrow", "2024-03-15 14:30", DaysAhead(1), "0", ""}});
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(FServer.Stop(), 0);
}

}  // namespace
