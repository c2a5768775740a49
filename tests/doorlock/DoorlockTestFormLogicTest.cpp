// What the door-lock test dialog does, without a toolkit, over the real settings, record store and
// virtual encoder: the fields it opens with, what each button calls with the typed values, the card-issue
// rules of its write, and the outcome line and number box after each click.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockTestActions.h"
#include "host/ProcessState.h"
#include "tests/app/FormHome.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/host/TodaysLog.h"

namespace {

const std::string RoomKey = "000101";  // the dialog's default codes joined
const std::string GuestCard = "00100201524031514202403171230";
const double OneSecond = 1.0 / 86400;

bool Near(TDateTime A, TDateTime B, double Seconds) {
    return std::fabs(A - B) <= Seconds * OneSecond;
}

// The card number that the driver derives from card data: characters 4 to 19.
std::string CardNumberOf(const std::string& CardData) {
    return std::to_string(std::stoll(CardData.substr(3, 16)));
}

// The outcome line without its time stamp; empty when it has none.
std::string LineOf(const TTestOutcome& Outcome) {
    static const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d ");
    return std::regex_search(Outcome.Line, stamp) ? Outcome.Line.substr(9) : "";
}

TCardTestFields Typed(const std::string& CheckIn, const std::string& CheckOut, bool IsCopy = false) {
    TCardTestFields fields;
    fields.CheckIn = CheckIn;
    fields.CheckOut = CheckOut;
    fields.IsCopy = IsCopy;
    return fields;
}

}  // namespace

class DoorlockTestFormLogicTest : public ::testing::Test {
protected:
    void Start(const std::string& IniText = "") {
        FHome.reset();  // the old home's process state goes first
        FHome = std::make_unique<TFormHome>(IniText);
    }
    bool Wrote() const { return FHome->Device.Count("IssueCard") != 0; }
    std::unique_ptr<TFormHome> FHome;
};

// The dialog opens with the default room and a stay from an hour ago to two days ahead, which the write
// reads back unchanged. Enter presses no button.
TEST_F(DoorlockTestFormLogicTest, FreshTimesAndTheDefaultRoomWriteAsTheyAre) {
    Start();
    EXPECT_EQ(DoorlockTest::EnterButton, "");
    const TDateTime before = Now();
    const TCardTestFields fields = DoorlockTest::FormCreate();
    const TDateTime after = Now();
    EXPECT_EQ(fields.Building + "/" + fields.Floor + "/" + fields.Room, "00/01/01");
    const TDateTime checkIn = StrToDateTime(fields.CheckIn), checkOut = StrToDateTime(fields.CheckOut);
    EXPECT_TRUE(checkIn >= before - 1.0 / 24 - OneSecond && checkIn <= after - 1.0 / 24);
    EXPECT_TRUE(checkOut >= before + 2 - OneSecond && checkOut <= after + 2);

    const TTestOutcome outcome = DoorlockTest::WriteCard(fields);
    EXPECT_TRUE(outcome.Boxes.empty());
    ASSERT_EQ(FHome->Device.Issues().size(), 1u);
    EXPECT_EQ(FHome->Device.Issues()[0].CheckIn, checkIn);
    EXPECT_EQ(FHome->Device.Issues()[0].CheckOut, checkOut);
}

// With both database settings off the typed times reach the device as they are (no delay), with the
// fixed guest name, and no table is touched.
TEST_F(DoorlockTestFormLogicTest, WithBothStoresOffTheTypedTimesAreWritten) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        Start("DelayMinutes=10\r\n");
        TCardTestFields fields = Typed("2024-03-15 14:20:59", "2024-03-17 12:30:00", copy);
        fields.Building = "1", fields.Floor = "2", fields.Room = "15";
        const TTestOutcome outcome = DoorlockTest::WriteCard(fields);
        EXPECT_TRUE(outcome.Boxes.empty());
        ASSERT_EQ(FHome->Device.Issues().size(), 1u);
        const TFakeDoorlock::TIssue call = FHome->Device.Issues()[0];
        EXPECT_EQ(call.RegisterId, "");
        EXPECT_EQ(call.Building + "/" + call.Floor + "/" + call.Room, "1/2/15");
        EXPECT_EQ(call.GuestName, "Test");
        EXPECT_EQ(call.CheckIn, EncodeDateTime(2024, 3, 15, 14, 20, 59, 0));
        EXPECT_EQ(call.CheckIn2, call.CheckIn);
        EXPECT_EQ(call.CheckOut, EncodeDateTime(2024, 3, 17, 12, 30, 0, 0));
        EXPECT_EQ(call.CheckOut2, call.CheckOut);
        EXPECT_EQ(call.IsCopy, copy);
        EXPECT_EQ(FHome->Encoder("show"), "guest " + GuestCard);
        EXPECT_EQ(outcome.CardNo, CardNumberOf(GuestCard));
        EXPECT_TRUE(FHome->Query("select * from T_Room").empty());
        EXPECT_TRUE(FHome->Query("select * from T_IssueCardRecord").empty());
    }
}

// A copy card of a room the store does not know starts now, less the delay; the room is added before
// the card is written, and a second copy carries the remembered moment.
TEST_F(DoorlockTestFormLogicTest, ACopyOfAnUnknownRoomAddsTheRoomFirst) {
    Start("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\n");
    const TCardTestFields fields = [] {
        TCardTestFields f = DoorlockTest::FormCreate();
        f.IsCopy = true;
        return f;
    }();
    const TDateTime expected = IncMinute(Now(), -10);
    EXPECT_TRUE(DoorlockTest::WriteCard(fields).Boxes.empty());
    ASSERT_EQ(FHome->Device.Issues().size(), 1u);
    const TDateTime written = FHome->Device.Issues()[0].CheckIn;
    EXPECT_TRUE(Near(written, expected, 60));
    EXPECT_TRUE(Near(DoorlockRecordManager->GetLastCheckInTime(RoomKey), written, 1));
    EXPECT_EQ(FHome->Query("select RoomNo from T_Room"), std::vector<std::string>{RoomKey});
    const std::string log = ReadTodaysLog(FHome->Home());
    const auto added = log.find("新建房间" + RoomKey);
    ASSERT_NE(added, std::string::npos) << log;
    EXPECT_LT(added, log.find("发卡成功")) << log;

    DoorlockTest::WriteCard(fields);
    ASSERT_EQ(FHome->Device.Issues().size(), 2u);
    EXPECT_TRUE(Near(FHome->Device.Issues()[1].CheckIn, written, 1));
    EXPECT_EQ(FHome->Query("select RoomNo from T_Room").size(), 1u);
}

// A new card starts now, not at the typed time; its moment is remembered only when it was written.
TEST_F(DoorlockTestFormLogicTest, ANewCardRemembersItsMomentOnlyWhenWritten) {
    for (const bool cardOnEncoder : {true, false}) {
        SCOPED_TRACE(cardOnEncoder);
        Start("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\n");
        if (!cardOnEncoder) FHome->Encoder("take");
        const TDateTime expected = IncMinute(Now(), -10);
        const TTestOutcome outcome =
            DoorlockTest::WriteCard(Typed("2024-03-15 14:20:00", "2099-03-17 12:30:00"));
        ASSERT_EQ(FHome->Device.Issues().size(), 1u);
        const TDateTime written = FHome->Device.Issues()[0].CheckIn;
        EXPECT_TRUE(Near(written, expected, 60));
        EXPECT_EQ(outcome.Failed, !cardOnEncoder);
        if (cardOnEncoder) {
            EXPECT_TRUE(Near(DoorlockRecordManager->GetLastCheckInTime(RoomKey), written, 1));
        } else {
            EXPECT_EQ(FHome->Encoder("show"), "none");
            EXPECT_TRUE(FHome->Query("select * from T_Room").empty());
        }
    }
}

// With SaveDoorlockRecord on every write adds its row, a failed one with the card number 0.
TEST_F(DoorlockTestFormLogicTest, EveryWriteAddsAnIssueRecord) {
    for (const bool cardOnEncoder : {true, false}) {
        SCOPED_TRACE(cardOnEncoder);
        Start("SaveDoorlockRecord=1\r\n");
        if (!cardOnEncoder) FHome->Encoder("take");
        DoorlockTest::WriteCard(Typed("2024-03-15 14:20:00", "2024-03-17 12:30:00"));
        const std::string cardNo = cardOnEncoder ? CardNumberOf(FHome->Encoder("show").substr(6)) : "0";
        EXPECT_EQ(
            FHome->Query("select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, LastCheckInTime, "
                         "CheckInTime, CheckOutTime from T_IssueCardRecord"),
            std::vector<std::string>{"|" + cardNo +
                                     "|000101|1|0|Test|2024-03-15 14:20:00|2024-03-15 14:20:00|"
                                     "2024-03-17 12:30:00"});
    }
}

// Times that do not parse, and a card whose end is not after its start to the minute the card holds
// (with the room store a card starts now), end the write in the error box before the encoder or the
// store is touched; the outcome line says it too. The number box stays while the times do not parse,
// and is emptied once they did: no card is written.
TEST_F(DoorlockTestFormLogicTest, AWriteThatCannotBeACardTouchesNothing) {
    const std::string stores = "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    const std::string noDoor = "卡打不开任何门", notTime = "不是有效的日期和时间";
    struct TCase {
        const char* Name;
        std::string Options;
        TCardTestFields Fields;
        std::string Says;  // a part of the box's text
        std::optional<std::string> Number;
    };
    const TCase cases[] = {
        {"junk check-in", stores, Typed("2024-13-45 10:00:00", "2024-03-17 12:30:00", true), notTime, {}},
        {"junk check-out", stores, Typed("2024-03-15 14:20:00", "tomorrow", true), notTime, {}},
        {"empty check-in", stores, Typed("", "2024-03-17 12:30:00", true), notTime, {}},
        {"end before start", "", Typed("2024-03-17 12:30:00", "2024-03-15 14:20:00"), noDoor, ""},
        {"one minute", "", Typed("2024-03-15 14:20:05", "2024-03-15 14:20:55"), noDoor, ""},
        {"new card starting now", stores, Typed("2024-03-15 14:20:00", "2024-03-17 12:30:00"), noDoor, ""},
        {"copy of an unknown room", stores, Typed("2024-03-15 14:20:00", "2024-03-17 12:30:00", true), noDoor,
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Start(c.Options);
        const TTestOutcome outcome = DoorlockTest::WriteCard(c.Fields);
        ASSERT_EQ(outcome.Boxes.size(), 1u);
        EXPECT_EQ(outcome.Boxes[0].Caption, "");
        EXPECT_EQ(outcome.Boxes[0].Icon, TMessageIcon::Error);
        EXPECT_NE(outcome.Boxes[0].Text.find(c.Says), std::string::npos) << outcome.Boxes[0].Text;
        EXPECT_EQ(LineOf(outcome), outcome.Boxes[0].Text);
        EXPECT_TRUE(outcome.Failed);
        EXPECT_EQ(outcome.CardNo, c.Number);
        EXPECT_FALSE(Wrote());
        EXPECT_EQ(FHome->Encoder("show"), "blank");
        EXPECT_TRUE(FHome->Query("select * from T_Room").empty());
        EXPECT_TRUE(FHome->Query("select * from T_IssueCardRecord").empty());
    }
}

// An error of the device ends the write in the error box; the steps done before it stay done.
TEST_F(DoorlockTestFormLogicTest, ADeviceErrorKeepsTheStepsBeforeIt) {
    Start("UseNativeDoorlockDb=1\r\n");
    TCardTestFields fields = DoorlockTest::FormCreate();
    fields.Room = "abc";
    fields.IsCopy = true;
    const TTestOutcome outcome = DoorlockTest::WriteCard(fields);
    ASSERT_EQ(outcome.Boxes.size(), 1u);
    EXPECT_EQ(outcome.Boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(FHome->Encoder("show"), "blank");
    EXPECT_EQ(FHome->Query("select RoomNo from T_Room"), std::vector<std::string>{"0001abc"});
}

// Each button's outcome: the time, then the device's log line with the code's meaning, a failure as
// one; the number box after writes and reads (nothing after a failure: a 0 would pass for a number).
TEST_F(DoorlockTestFormLogicTest, EachButtonSaysHowItEnded) {
    struct TCase {
        const char* Card;  // what lies on the encoder: a virtual-encoder command
        const char* Button;
        std::string Line;  // "*": the written card's number
        bool Failed;
        std::optional<std::string> Number;  // the number box afterwards; nothing: as it was
    };
    const std::string guest = "put guest " + GuestCard;
    const TCase cases[] = {
        {"put blank", "write", "发卡成功,卡号为:*", false, "*"},
        {"take", "write", "发卡失败 1（无卡）", true, ""},
        {guest.c_str(), "erase", "注销卡成功", false, std::nullopt},
        {"put staff", "erase", "注销卡失败: 6（不是新卡）", true, std::nullopt},
        {guest.c_str(), "read", "读卡成功,卡号为:20152403151420", false, "20152403151420"},
        {"put blank", "read", "读卡失败 7（是新卡）", true, ""},
        {"put blank", "open", "串口打开成功: COM1", false, std::nullopt},
        {"put blank", "close", "串口已关闭", false, std::nullopt},
    };
    for (TCase c : cases) {
        SCOPED_TRACE(std::string(c.Button) + " " + c.Card);
        Start();
        FHome->Encoder(c.Card);
        const std::string button = c.Button;
        const TTestOutcome outcome = button == "write"   ? DoorlockTest::WriteCard(DoorlockTest::FormCreate())
                                     : button == "erase" ? DoorlockTest::EraseCard()
                                     : button == "read"  ? DoorlockTest::ReadCard()
                                     : button == "open"  ? DoorlockTest::OpenPort()
                                                         : DoorlockTest::ClosePort();
        EXPECT_TRUE(outcome.Boxes.empty());
        if (c.Line.ends_with('*')) {
            const std::string written = CardNumberOf(FHome->Encoder("show").substr(6));
            c.Line.pop_back();
            c.Line += written;
            c.Number = written;
        }
        EXPECT_EQ(LineOf(outcome), c.Line);
        EXPECT_EQ(outcome.Failed, c.Failed);
        EXPECT_EQ(outcome.CardNo, c.Number);
        if (button != "close") {  // the driver's own words: the day's last log line
            const std::string log = ReadTodaysLog(FHome->Home());
            EXPECT_TRUE(log.ends_with(" " + c.Line + "\r\n")) << log;
        }
    }
}

// The port, beep and erase buttons drive the device, and only the device; the port stays as they leave
// it.
TEST_F(DoorlockTestFormLogicTest, PortBeepAndEraseDriveTheDevice) {
    Start();
    FHome->Encoder("put guest " + GuestCard);
    DoorlockTest::ClosePort();
    const TTestOutcome closed = DoorlockTest::ReadCard();
    EXPECT_EQ(LineOf(closed), "读卡失败 4（串口通信错误）");
    EXPECT_EQ(closed.CardNo, "");
    DoorlockTest::OpenPort();
    EXPECT_TRUE(DoorlockTest::Beep().empty());
    DoorlockTest::EraseCard();
    EXPECT_EQ(FHome->Device.Calls(),
              (std::vector<std::string>{"Close", "ReadCard", "Open", "Beep", "EraseCard"}));
    EXPECT_EQ(FHome->Encoder("show"), "blank");
}

// An error of the beep is the click's error box; it has no line to show.
TEST_F(DoorlockTestFormLogicTest, ABeepThatFailsIsShown) {
    Start();
    TFakeDoorlock broken;
    broken.Throws["Beep"] = "发卡器没有响应";
    Doorlock = &broken;
    EXPECT_EQ(DoorlockTest::Beep(), std::vector<TFormMessage>{ErrorBox("发卡器没有响应")});
    Doorlock = &FHome->Device;
}
