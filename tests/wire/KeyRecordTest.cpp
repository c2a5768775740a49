// The key records: what a PMS's KR, KD, KZ and KM ask for, what breaks them, and the answers' records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/KeyRecord.h"

namespace {

TKeyRequest Read(const std::string& Text) {
    return ReadKeyRequest(ParseLockRecord(Text));
}

TEST(KeyRecordTest, AKeyRequestInAnyOrder) {
    const TKeyRequest request = Read(
        "KR|GNWang Fang|TI101500|DT14:30|RN1215|KTD|GD250309|KC02|WS FRONT "
        "1|G#4711|K#1|GA250307|KO10|DA250307|");
    EXPECT_EQ(request.Problem, "");
    EXPECT_EQ(request.Type, TKeyRecordType::Request);
    EXPECT_EQ(request.Encoder, "02");
    EXPECT_EQ(request.Workstation, " FRONT 1");
    EXPECT_EQ(request.Reservation, "4711");
    EXPECT_EQ(request.KeyType, TKeyType::Duplicate);
    EXPECT_EQ(request.Room, "1215");
    EXPECT_EQ(request.Departure, EncodeDateTime(2025, 3, 9, 0, 0, 0, 0));
    EXPECT_EQ(request.DepartureTime, 14 * 60 + 30);
    EXPECT_EQ(request.GuestName, "Wang Fang");
    EXPECT_EQ(request.IgnoredFields, (std::vector<std::string>{"GA", "KO"}));

    const TKeyRequest plain = Read("KR|KC1|KTN|RN215|GD250309|DT|GN|XX1|XX2|");
    EXPECT_EQ(plain.Problem, "");
    EXPECT_EQ(plain.KeyType, TKeyType::New);
    EXPECT_FALSE(plain.DepartureTime.has_value()) << "an empty DT is no time";
    EXPECT_FALSE(plain.Workstation.has_value());
    EXPECT_FALSE(plain.Reservation.has_value());
    EXPECT_EQ(plain.IgnoredFields, std::vector<std::string>{"XX"}) << "an unknown field counts once";
    EXPECT_EQ(Read("KR|KC1|KTO|RN215|GD250309|").KeyType, TKeyType::OneShot);
}

TEST(KeyRecordTest, WhatBreaksAKeyRecord) {
    struct {
        const char* Record;
        const char* Problem;
    } cases[] = {
        {"KR|KTN|RN215|GD250309|", "缺少字段 KC"},
        {"KR|KC|KTN|RN215|GD250309|", "缺少字段 KC"},
        {"KR|KC123456789|KTN|RN215|GD250309|", "字段 KC 超过 8 个字符"},
        {"KR|KC1|WS12345678901234567|KTN|RN215|GD250309|", "字段 WS 超过 16 个字符"},
        {"KR|KC1|RN215|GD250309|", "缺少字段 KT"},
        {"KR|KC1|KTn|RN215|GD250309|", "KT 不是 N、D 或 O"},
        {"KR|KC1|KTN|GD250309|", "缺少字段 RN"},
        {"KR|KC1|KTN|RN123456789|GD250309|", "字段 RN 超过 8 个字符"},
        {"KR|KC1|KTN|RN215|", "缺少字段 GD"},
        {"KR|KC1|KTN|RN215|GD250230|", "GD 不是 YYMMDD 形式的日期"},
        {"KR|KC1|KTN|RN215|GD250309|DT25:00|", "DT 不是 HH:MM 形式的时间"},
        {"KR|KC1|KTN|RN215|GD250309|K#2|", "K# 只能是 1：每条记录写一张卡"},
        {"KR|KC1|KTN|RN215|RN216|GD250309|", "字段 RN 出现了不止一次"},
        {"KR|KC1|KTN|RN215|GD250309|G#12345678901|", "字段 G# 超过 10 个字符"},
        {"KD|WS1|RN215|", "缺少字段 KC"},
        {"KZ|KC1|KC2|", "字段 KC 出现了不止一次"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.Record).Problem, c.Problem) << c.Record;

    // Names of up to 200 characters, counted as characters, not bytes.
    EXPECT_EQ(Read("KR|KC1|KTN|RN215|GD250309|GN" + std::string(201, 'a') + "|").Problem,
              "字段 GN 超过 200 个字符");
    std::string name;
    for (int i = 0; i < 200; ++i) name += "张";
    EXPECT_EQ(Read("KR|KC1|KTN|RN215|GD250309|GN" + name + "|").Problem, "");
    EXPECT_EQ(Read("KR|KC1|KTN|RN215|GD250309|GN" + name + "x|").Problem, "字段 GN 超过 200 个字符");
}

TEST(KeyRecordTest, EchoesSurviveAProblem) {
    const TKeyRequest request = Read("KR|KC7|WS|G#99|KTX|");
    EXPECT_EQ(request.Problem, "KT 不是 N、D 或 O");
    EXPECT_EQ(request.Encoder, "7");
    EXPECT_EQ(request.Workstation, "") << "an empty WS is echoed empty";
    EXPECT_EQ(request.Reservation, "99");
    EXPECT_EQ(
        RenderLockRecord(KeyAnswerRecord(AnswerTo(request, TAnswerStatus::Unprocessable, request.Problem),
                                         EncodeDateTime(2025, 3, 7, 23, 59, 1, 0))),
        "KA|ASUR|CTKT 不是 N、D 或 O|KC7|WS|G#99|DA250307|TI235901|");
}

TEST(KeyRecordTest, TheOtherKeyRecords) {
    const TKeyRequest erase = Read("KD|KC1|WS2|RN215|G#5|");
    EXPECT_EQ(erase.Type, TKeyRecordType::Delete);
    EXPECT_EQ(erase.Problem, "");
    EXPECT_EQ(erase.Room, "215");
    EXPECT_EQ(Read("KD|KC1|").Room, "") << "a delete without a room";

    const TKeyRequest read = Read("KZ|KC1|WS2|DA250307|TI101500|");
    EXPECT_EQ(read.Type, TKeyRecordType::Read);
    EXPECT_EQ(read.Problem, "");
    EXPECT_TRUE(read.IgnoredFields.empty());

    const TKeyRequest change = Read("KM|KC1|WS2|G#5|RN215|RO214|GD250310|");
    EXPECT_EQ(change.Type, TKeyRecordType::Change);
    EXPECT_EQ(change.IgnoredFields, (std::vector<std::string>{"RN", "RO", "GD"}));
    EXPECT_EQ(KeyRecordTypeOf("KA"), std::nullopt);
}

TEST(KeyRecordTest, AnswerRecords) {
    const TDateTime now = EncodeDateTime(2025, 3, 7, 9, 5, 4, 0);
    const TKeyRequest issue = Read("KR|KC1|WS2|G#5|KTN|RN215|GD250309|");
    EXPECT_EQ(RenderLockRecord(KeyAnswerRecord(AnswerTo(issue, TAnswerStatus::Ok, "发卡成功"), now)),
              "KA|ASOK|CT发卡成功|KC1|WS2|G#5|DA250307|TI090504|");

    TKeyAnswer card = AnswerTo(Read("KZ|KC1|WS2|G#5|"), TAnswerStatus::Ok, "读卡成功");
    EXPECT_FALSE(card.Reservation.has_value()) << "a read names no reservation";
    card.Room = "215";
    card.ValidFrom = EncodeDateTime(2025, 3, 7, 14, 20, 0, 0);
    EXPECT_EQ(RenderLockRecord(KeyAnswerRecord(card, now)),
              "KZ|ASOK|CT读卡成功|KC1|WS2|RN215|GA250307|DA250307|TI090504|");
    card.ValidTo = EncodeDateTime(2025, 3, 9, 12, 30, 0, 0);
    EXPECT_EQ(RenderLockRecord(KeyAnswerRecord(card, now)),
              "KZ|ASOK|CT读卡成功|KC1|WS2|RN215|GA250307|GD250309|DT12:30|DA250307|TI090504|");

    // CT: no more than 40 bytes, cut at a character's end; a text from outside cannot add fields.
    TKeyAnswer longText = AnswerTo(issue, TAnswerStatus::Retry, "发卡器出错了发卡器出错了发卡器出错了|DEx");
    const std::string ct = *KeyAnswerRecord(longText, now).Find("CT");
    EXPECT_EQ(ct, "发卡器出错了发卡器出错了发");
    longText.Text = "a|b\x01";
    EXPECT_EQ(*KeyAnswerRecord(longText, now).Find("CT"), "a b ");

    for (TAnswerStatus status :
         {TAnswerStatus::Ok, TAnswerStatus::Busy, TAnswerStatus::Retry, TAnswerStatus::Unprocessable,
          TAnswerStatus::Deleted, TAnswerStatus::Denied, TAnswerStatus::NightAudit})
        EXPECT_EQ(ParseAnswerStatus(AnswerStatusCode(status)), status);
    EXPECT_EQ(std::string(AnswerStatusCode(TAnswerStatus::Busy)), "BY");
    EXPECT_EQ(std::string(AnswerStatusCode(TAnswerStatus::Unprocessable)), "UR");
    EXPECT_FALSE(ParseAnswerStatus("ok").has_value());
}

TEST(KeyRecordTest, CutUtf8AtCharacters) {
    EXPECT_EQ(CutUtf8("abc", 3), "abc");
    EXPECT_EQ(CutUtf8("ab张", 4), "ab");
    EXPECT_EQ(CutUtf8("ab张", 5), "ab张");
    EXPECT_EQ(CutUtf8("😀x", 3), "");
}

}  // namespace
