// The key records onto the card rules: the card a KR asks for, the refusals, the answers to each outcome,
// and a KR and its duplicate through the card write that XML requests use, over a test device.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "doorlock/CardIssue.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/KeyRecordCards.h"
#include "doorlock/LockLinkOption.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/BaseDoorlockUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"
#include "tests/app/TestHome.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

TKeyRequest Request(const std::string& Text) {
    TKeyRequest request = ReadKeyRequest(ParseLockRecord(Text));
    EXPECT_EQ(request.Problem, "") << Text;
    return request;
}

const TDateTime RequestMoment = EncodeDateTime(2025, 3, 7, 14, 30, 0, 0);

std::string Minute(TDateTime Value) {
    return FormatDateTime("yyyy-mm-dd hh:nn", Value);
}

TEST(KeyRecordCardsTest, TheCardAKeyRequestAsksFor) {
    struct {
        const char* Record;
        int DelayMinutes, DelayMinutes2;
        TCardIssue Card;
    } cases[] = {
        {"KR|KC1|WS1|KTN|RN215|GD250309|DT10:45|GN张三|G#4711|",
         0,
         0,
         {"4711", "1", "2", "15", "张三", EncodeDateTime(2025, 3, 7, 14, 30, 0, 0),
          EncodeDateTime(2025, 3, 9, 10, 45, 0, 0), false}},
        {"KR|KC1|KTD|RN31215|GD250309|",
         10,
         30,  // no DT: the check-out time of [LockLink]
         {"", "3", "12", "15", "", EncodeDateTime(2025, 3, 7, 14, 20, 0, 0),
          EncodeDateTime(2025, 3, 9, 12, 30, 0, 0), true}},
        {"KR|KC1|KTN|RN0215|GD250307|DT23:59|",
         -5,
         -60,
         {"", "1", "02", "15", "", EncodeDateTime(2025, 3, 7, 14, 35, 0, 0),
          EncodeDateTime(2025, 3, 7, 22, 59, 0, 0), false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Record);
        TKeyRecordRules rules;  // check-out at 12:00 when the record has no DT
        rules.DelayMinutes = c.DelayMinutes;
        rules.DelayMinutes2 = c.DelayMinutes2;
        const auto card = KeyCard(Request(c.Record), rules, RequestMoment);
        ASSERT_TRUE(std::holds_alternative<TCardIssue>(card));
        const TCardIssue& issue = std::get<TCardIssue>(card);
        EXPECT_EQ(issue.RegisterId, c.Card.RegisterId);
        EXPECT_EQ(issue.Building + "/" + issue.Floor + "/" + issue.Room,
                  c.Card.Building + "/" + c.Card.Floor + "/" + c.Card.Room);
        EXPECT_EQ(issue.GuestName, c.Card.GuestName);
        EXPECT_EQ(Minute(issue.CheckIn), Minute(c.Card.CheckIn));
        EXPECT_EQ(Minute(issue.CheckOut), Minute(c.Card.CheckOut));
        EXPECT_EQ(issue.IsCopy, c.Card.IsCopy);
    }
}

TEST(KeyRecordCardsTest, KeysThatCannotBeMadeAreUnprocessable) {
    struct {
        const char* Record;
        const char* Text;
    } cases[] = {
        {"KR|KC1|WS9|KTO|RN215|GD250309|", "不能制作一次性钥匙"},
        {"KR|KC1|WS9|KTN|RN215|GD250309|SI216;217|", "不能制作套房钥匙（SI）"},
        {"KR|KC1|WS9|KTN|RN21|GD250309|", "房号 21 不符合房号格式"},
        {"KR|KC1|WS9|KTN|RN2A5|GD250309|", "房号 2A5 不符合房号格式"},
    };
    for (const auto& c : cases) {
        const auto card = KeyCard(Request(c.Record), TKeyRecordRules{}, RequestMoment);
        ASSERT_TRUE(std::holds_alternative<TKeyAnswer>(card)) << c.Record;
        const TKeyAnswer& answer = std::get<TKeyAnswer>(card);
        EXPECT_EQ(answer.Status, TAnswerStatus::Unprocessable) << c.Record;
        EXPECT_EQ(answer.Text, c.Text);
        EXPECT_EQ(answer.Encoder, "1");
        EXPECT_EQ(answer.Workstation, "9");
    }
    EXPECT_EQ(KeyChangeAnswer(Request("KM|KC1|")).Status, TAnswerStatus::Unprocessable);
    const TKeyAnswer unknown = UnknownEncoderAnswer(Request("KZ|KC9|WS1|"));
    EXPECT_EQ(unknown.Status, TAnswerStatus::Unprocessable);
    EXPECT_EQ(unknown.Text, "没有发卡器 9");
}

TEST(KeyRecordCardsTest, EncoderNumbers) {
    EXPECT_EQ(EncoderNumber("1"), 1);
    EXPECT_EQ(EncoderNumber("02"), 2);
    EXPECT_EQ(EncoderNumber("00000999"), 999);
    for (const char* bad : {"", "0", "000", "1000", "1a", "-1", " 1", "一"})
        EXPECT_FALSE(EncoderNumber(bad).has_value()) << bad;
}

TEST(KeyRecordCardsTest, AnswersToEachOutcome) {
    const TKeyRequest issue = Request("KR|KC1|WS9|G#5|KTN|RN215|GD250309|");
    struct {
        const char* Case;
        TKeyAnswer Answer;
        TAnswerStatus Status;
        const char* Text;
    } cases[] = {
        {"written", IssueAnswer(issue, true), TAnswerStatus::Ok, "发卡成功"},
        {"the encoder refused", IssueAnswer(issue, false), TAnswerStatus::Retry, "发卡失败，请检查卡后重试"},
        {"erased", EraseAnswer(issue, true), TAnswerStatus::Ok, "注销卡成功"},
        {"not erased", EraseAnswer(issue, false), TAnswerStatus::Retry, "注销卡失败，请检查卡后重试"},
        {"a card that opens nothing", FailureAnswer(issue, std::make_exception_ptr(ECardRefused("x"))),
         TAnswerStatus::Unprocessable, "离店时间已过，卡打不开门"},
        {"the turn did not come", FailureAnswer(issue, std::make_exception_ptr(EDeviceBusy("x"))),
         TAnswerStatus::Busy, "发卡器忙，请稍后再试"},
        {"no result from the encoder", FailureAnswer(issue, std::make_exception_ptr(EDeviceUnavailable("x"))),
         TAnswerStatus::Retry, "发卡器没有应答，请重试"},
        {"the write ran past its limit",
         FailureAnswer(issue,
                       std::make_exception_ptr(EDeviceUnavailable("x", std::make_shared<TLateCall>()))),
         TAnswerStatus::Retry, "发卡器没有及时应答"},
        {"codes the encoder cannot take", FailureAnswer(issue, std::make_exception_ptr(EConvertError("x"))),
         TAnswerStatus::Unprocessable, "房号不能写到卡上"},
        {"the program stops", FailureAnswer(issue, std::make_exception_ptr(ERequestAbandoned("x"))),
         TAnswerStatus::Retry, "系统正在停止，请稍后重试"},
        {"anything else", FailureAnswer(issue, std::make_exception_ptr(std::runtime_error("x"))),
         TAnswerStatus::Retry, "发卡器出错，请重试"},
        {"a read that failed", ReadAnswer(issue, std::nullopt, {}), TAnswerStatus::Retry,
         "读卡失败，请检查卡后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        EXPECT_EQ(c.Answer.Status, c.Status);
        EXPECT_EQ(c.Answer.Text, c.Text);
        EXPECT_LE(c.Answer.Text.size(), MaxClearTextBytes) << "CT must not be cut";
        EXPECT_EQ(c.Answer.Encoder, "1");
        EXPECT_EQ(c.Answer.Workstation, "9");
        EXPECT_EQ(c.Answer.Reservation, "5");
    }
}

TEST(KeyRecordCardsTest, WhatACardHolds) {
    const TCardContents byNumber =
        CardContentsOfNumber(20152403151420);  // floor 2, room 15, 2024-03-15 14:20
    EXPECT_FALSE(byNumber.Building.has_value());
    EXPECT_EQ(byNumber.Floor, 2);
    EXPECT_EQ(byNumber.Room, 15);
    EXPECT_EQ(Minute(*byNumber.Start), "2024-03-15 14:20");
    EXPECT_FALSE(byNumber.End.has_value());
    EXPECT_FALSE(CardContentsOfNumber(12).Start.has_value()) << "no moment in it";

    const std::optional<TCardContents> byData = CardContentsOfData("00301201524031514202403171230");
    ASSERT_TRUE(byData.has_value());
    EXPECT_EQ(byData->Building, 3);
    EXPECT_EQ(byData->Floor, 12);
    EXPECT_EQ(byData->Room, 15);
    EXPECT_EQ(Minute(*byData->End), "2024-03-17 12:30");
    for (const char* bad : {"", "0030120152403151420240317123", "0030120152403151420240317123x"})
        EXPECT_FALSE(CardContentsOfData(bad).has_value()) << bad;

    const TKeyRequest read = Request("KZ|KC1|WS9|");
    const TKeyAnswer fromNumber = ReadAnswer(read, byNumber, {});
    EXPECT_EQ(RenderLockRecord(KeyAnswerRecord(fromNumber, RequestMoment)),
              "KZ|ASOK|CT读卡成功|KC1|WS9|RN215|GA240315|DA250307|TI143000|");
    EXPECT_EQ(RenderLockRecord(KeyAnswerRecord(ReadAnswer(read, byData, {}), RequestMoment)),
              "KZ|ASOK|CT读卡成功|KC1|WS9|RN31215|GA240315|GD240317|DT12:30|DA250307|TI143000|");
}

TEST(KeyRecordCardsTest, ADeleteErasesOnlyItsRoomsCard) {
    const TKeyRecordRules rules;
    const TCardContents room215 = CardContentsOfNumber(20152403151420);
    EXPECT_FALSE(DeleteRefusal(Request("KD|KC1|"), room215, rules).has_value()) << "no RN: whatever card";
    EXPECT_FALSE(DeleteRefusal(Request("KD|KC1|RN215|"), room215, rules).has_value());
    EXPECT_FALSE(DeleteRefusal(Request("KD|KC1|RN215|"), std::nullopt, rules).has_value()) << "unread card";
    const std::optional<TKeyAnswer> other = DeleteRefusal(Request("KD|KC1|WS9|RN216|"), room215, rules);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->Status, TAnswerStatus::Unprocessable);
    EXPECT_EQ(other->Text, "发卡器上的卡不是 216 房的");
    EXPECT_TRUE(DeleteRefusal(Request("KD|KC1|RN21|"), room215, rules).has_value());
    const TCardContents building3 = *CardContentsOfData("00300201524031514202403171230");
    EXPECT_TRUE(DeleteRefusal(Request("KD|KC1|RN215|"), building3, rules).has_value()) << "building 1's 215";
    EXPECT_FALSE(DeleteRefusal(Request("KD|KC1|RN30215|"), building3, rules).has_value());
}

// A KR N and then a KR D for the same room, through the card write of XML requests with the room store:
// the duplicate carries the new key's moment, both have their audit rows; a departure already past writes
// nothing and answers UR.
TEST(KeyRecordCardsTest, KeyAndDuplicateThroughTheCardWrite) {
    TTempDir home;
    WriteFileBytes(home.Path() / "Option.ini",
                   "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=10\r\n"
                   "[LockLink]\r\nMode=listen\r\nCheckOutTime=11:00\r\n");
    TDoorlockRecordManager::CreateTables(RecordStoreConnection(home.Path()));
    TProcessGuard process(home.Path());
    TFakeDoorlock device;
    Doorlock = &device;
    TLockLinkOption link((home.Path() / "Option.ini").string());
    link.Load();
    const TKeyRecordRules rules = KeyRecordRules(link, *SysOption);
    EXPECT_EQ(rules.DelayMinutes, 10);
    EXPECT_EQ(rules.CheckOutTime, 11 * 60);

    const auto issue = [&](const std::string& Record, TDateTime At) {
        const TKeyRequest request = Request(Record);
        auto card = KeyCard(request, rules, At);
        if (std::holds_alternative<TKeyAnswer>(card)) return std::get<TKeyAnswer>(card);
        std::int64_t cardNo = 0;
        try {
            return IssueAnswer(request, IssueGuestCard(std::get<TCardIssue>(card), cardNo));
        } catch (...) {
            return FailureAnswer(request, std::current_exception());
        }
    };
    const std::string departure = LockDate(IncMinute(Now(), 3 * 1440));
    EXPECT_EQ(issue("KR|KC1|KTN|RN215|GD" + departure + "|G#77|GN张三|", Now()).Status, TAnswerStatus::Ok);
    EXPECT_EQ(issue("KR|KC1|KTD|RN215|GD" + departure + "|G#77|", IncMinute(Now(), 5)).Status,
              TAnswerStatus::Ok);
    const std::vector<TFakeDoorlock::TIssue> issues = device.Issues();
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].Building + "/" + issues[0].Floor + "/" + issues[0].Room, "1/2/15");
    EXPECT_FALSE(issues[0].IsCopy);
    EXPECT_TRUE(issues[1].IsCopy);
    EXPECT_EQ(Minute(issues[1].CheckIn), Minute(issues[0].CheckIn)) << "the room's stored moment";
    EXPECT_EQ(FormatDateTime("hh:nn", issues[0].CheckOut), "11:00");

    const TAnswerStatus past =
        issue("KR|KC1|KTN|RN216|GD" + LockDate(IncMinute(Now(), -1440)) + "|", Now()).Status;
    EXPECT_EQ(past, TAnswerStatus::Unprocessable);
    EXPECT_EQ(device.Issues().size(), 2u) << "nothing written for a card that opens nothing";

    const TRows rows = QueryRows(
        home.Path() / "Client.mdb",
        "select RegisterId, CardNo, RoomNo, IsCopy, GuestName from T_IssueCardRecord order by rowid");
    EXPECT_EQ(rows, (TRows{{"77", "42", "1215", "0", "张三"}, {"77", "42", "1215", "1", ""}}));
}

}  // namespace
