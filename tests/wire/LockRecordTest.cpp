// The lock records without sockets: the STX/ETX framer, the records' text, the code pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/LockRecord.h"
#include "wire/LockRecordFramer.h"

namespace {

using TResult = TLockRecordFramer::TOutcome;

const std::string Stx(1, LockStx), Etx(1, LockEtx);

std::string Framed(const std::string& Data) {
    return Stx + Data + Etx;
}

struct TOutcome {
    TResult Result;
    std::string Bytes;
    std::size_t Dropped = 0;  // for the outcomes that drop bytes

    bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TOutcome& O) {
    return Out << "{" << static_cast<int>(O.Result) << ", '" << LockBytesForLog(O.Bytes, TCodePage::Utf8)
               << "', " << O.Dropped << "}";
}

// Feeds Stream in pieces of Step bytes and collects every outcome.
std::vector<TOutcome> Frame(const std::string& Stream, std::size_t Step, std::size_t MaxLength = 64) {
    TLockRecordFramer framer(MaxLength);
    std::vector<TOutcome> outcomes;
    for (std::size_t at = 0; at < Stream.size(); at += Step) {
        framer.Append(std::string_view(Stream).substr(at, Step));
        std::string bytes;
        for (TResult result; (result = framer.NextOutcome(bytes)) != TResult::NeedMore;)
            outcomes.push_back({result, bytes, result == TResult::Ready ? 0 : framer.Dropped()});
    }
    return outcomes;
}

TEST(LockRecordFramerTest, SplittingTheStreamAnywhereGivesTheSameOutcomes) {
    const std::string gbkName = "\xD5\xC5\x83\x7C";  // 张億: the second byte of 億 is the bar's
    const std::string stream = Framed("LS|DA250101|TI120000|") + "\r\n" + Framed("KR|GN" + gbkName + "|") +
                               Stx + "KR|RN1" + Framed("LA|") + Framed("KZ|WS\x01|") + Framed("") + Stx +
                               std::string(70, 'x') + Etx + "junk" + Framed("LE|") + Stx + "KR|half";
    const std::vector<TOutcome> expected = {
        {TResult::Ready, "LS|DA250101|TI120000|"},
        {TResult::Stray, "\r\n", 2},
        {TResult::Ready, "KR|GN" + gbkName + "|"},
        {TResult::Unterminated, "KR|RN1", 6},
        {TResult::Ready, "LA|"},
        {TResult::ControlByte, "KZ|WS\x01|", 7},
        {TResult::Ready, ""},
        {TResult::TooLong, std::string(64, 'x'), 65},
        {TResult::Stray, "junk", 4},
        {TResult::Ready, "LE|"},
    };
    for (std::size_t step = 1; step <= stream.size(); ++step)
        EXPECT_EQ(Frame(stream, step), expected) << "step " << step;
}

// Each bad stream drops what it must, says so once, and the good record after it still comes through.
TEST(LockRecordFramerTest, BadRecordsAreDroppedAndTheNextOneComes) {
    const std::string good = Framed("LA|");
    struct {
        const char* Case;
        std::string Stream;
        TOutcome Dropped;
        const char* LogHolds;
    } cases[] = {
        {"bytes before the first record",
         "hello" + good,
         {TResult::Stray, "hello", 5},
         "记录之外的 5 个字节"},
        {"an ETX outside a record", Etx + good, {TResult::Stray, Etx, 1}, "<03>"},
        {"no ETX before the next STX",
         Stx + "KR|RN101|" + good,
         {TResult::Unterminated, "KR|RN101|", 9},
         "没有 ETX"},
        {"NUL in a record",
         Framed(std::string("KR|RN1\0|", 8)) + good,
         {TResult::ControlByte, std::string("KR|RN1\0|", 8), 8},
         "第 7 个字节是控制字符 0x00"},
        {"DEL in a record", Framed("KR|RN\x7F|") + good, {TResult::ControlByte, "KR|RN\x7F|", 7}, "0x7F"},
        {"CR LF in a record", Framed("KR|RN1|\r\n") + good, {TResult::ControlByte, "KR|RN1|\r\n", 9}, "0x0D"},
        {"one byte over the limit",
         Framed(std::string(65, 'y')) + good,
         {TResult::TooLong, std::string(64, 'y'), 65},
         "超过 64 个字节"},
        {"over the limit, then a new STX",
         Stx + std::string(100, 'y') + good,
         {TResult::TooLong, std::string(64, 'y'), 65},
         "已丢弃到下一个 STX"},
        {"a run of stray bytes as long as the limit",
         std::string(64, 'z') + good,
         {TResult::Stray, std::string(64, 'z'), 64},
         "64 个字节"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::vector<TOutcome> outcomes = Frame(c.Stream, 7);
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0], c.Dropped);
        EXPECT_EQ(outcomes[1], (TOutcome{TResult::Ready, "LA|"}));

        TLockRecordFramer framer(64);
        framer.Append(c.Stream);
        std::string bytes;
        const TResult result = framer.NextOutcome(bytes);
        EXPECT_NE(FramerOutcomeText(result, bytes, framer, TCodePage::Gbk).find(c.LogHolds),
                  std::string::npos)
            << FramerOutcomeText(result, bytes, framer, TCodePage::Gbk);
    }
}

TEST(LockRecordFramerTest, AtMostTheLimitBetweenStxAndEtx) {
    const std::string fits(MaxLockRecordLength, 'r');
    TLockRecordFramer framer;
    framer.Append(Framed(fits));
    std::string bytes;
    ASSERT_EQ(framer.NextOutcome(bytes), TResult::Ready);
    EXPECT_EQ(bytes, fits);

    framer.Append(Framed(fits + "r"));
    EXPECT_EQ(framer.NextOutcome(bytes), TResult::TooLong);
    EXPECT_EQ(framer.Dropped(), MaxLockRecordLength + 1);
    EXPECT_EQ(framer.NextOutcome(bytes), TResult::NeedMore);  // the rest of that record goes without a word
}

// A peer that never sends an ETX or an STX costs the framer no more than a record's worth of memory, and
// is heard of once per record's worth of bytes.
TEST(LockRecordFramerTest, EndlessBytesAreToldAsTheyCome) {
    for (const std::string& start : {std::string(), Stx}) {
        TLockRecordFramer framer(1000);
        framer.Append(start);
        std::size_t told = 0;
        std::string bytes;
        for (int i = 0; i < 100; ++i) {
            framer.Append(std::string(100, 'q'));
            for (TResult result; (result = framer.NextOutcome(bytes)) != TResult::NeedMore;) {
                ++told;
                EXPECT_LE(bytes.size(), TLockRecordFramer::SampleLength);
            }
        }
        EXPECT_EQ(told, start.empty() ? 10u : 1u) << "after STX: " << !start.empty();
        EXPECT_EQ(framer.InRecord(), false);
    }
}

// What a listener sees of the framer: the good records, the drops as log lines, never a stream given up, and
// the bytes of a begun record as pending, so that its time limit runs.
TEST(LockRecordFramerTest, AsTheListenersFramer) {
    std::vector<std::string> dropped;
    TLockRecordFramer framer(
        TCodePage::Gbk, [&](const std::string& Line) { dropped.push_back(Line); }, 64);
    TFramer& listenerFramer = framer;
    std::string message;
    listenerFramer.Append("x" + Framed("LA|") + Stx + std::string(80, 'y') + Etx + Framed("KZ|\x01|") + Stx +
                          "KR|");
    ASSERT_EQ(listenerFramer.Next(message), TFramer::TResult::Ready);
    EXPECT_EQ(message, "LA|");
    EXPECT_EQ(listenerFramer.Next(message), TFramer::TResult::NeedMore);
    ASSERT_EQ(dropped.size(), 3u);
    EXPECT_NE(dropped[0].find("记录之外的 1 个字节"), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[1].find("超过 64 个字节"), std::string::npos) << dropped[1];
    EXPECT_NE(dropped[2].find("控制字符 0x01"), std::string::npos) << dropped[2];
    EXPECT_EQ(listenerFramer.Pending(), 4u) << "STX and KR| of the record that has begun";
    listenerFramer.Append("|" + Etx);
    EXPECT_EQ(listenerFramer.Pending(), 6u) << "not framed yet";
    ASSERT_EQ(listenerFramer.Next(message), TFramer::TResult::Ready);
    EXPECT_EQ(listenerFramer.Pending(), 0u);
    EXPECT_EQ(listenerFramer.MaxLength(), 64u);
    EXPECT_EQ(listenerFramer.Frame("KA|ASOK|"), Framed("KA|ASOK|"));
}

TEST(LockRecordTest, FieldsInAnyOrderWithEmptyAndUnknownOnes) {
    struct {
        const char* Text;
        TLockRecord Record;
    } cases[] = {
        {"LA|", {"LA", {}}},
        {"LS|DA250101|TI120000|", {"LS", {{"DA", "250101"}, {"TI", "120000"}}}},
        {"KR|TI120000|RN215|WS|XYunknown|G#123|",
         {"KR", {{"TI", "120000"}, {"RN", "215"}, {"WS", ""}, {"XY", "unknown"}, {"G#", "123"}}}},
        {"KR|RN1|RN2|", {"KR", {{"RN", "1"}, {"RN", "2"}}}},
        {"KA|$2a b=c|CT发卡成功|", {"KA", {{"$2", "a b=c"}, {"CT", "发卡成功"}}}},
        {"9Z|", {"9Z", {}}},
    };
    for (const auto& c : cases) {
        const TLockRecord record = ParseLockRecord(c.Text);
        EXPECT_EQ(record, c.Record) << c.Text;
        EXPECT_EQ(RenderLockRecord(record), c.Text);
    }
    const TLockRecord record = ParseLockRecord("KR|RN1|WS|RN2|");
    ASSERT_NE(record.Find("RN"), nullptr);
    EXPECT_EQ(*record.Find("RN"), "1");
    EXPECT_EQ(record.Count("RN"), 2u);
    ASSERT_NE(record.Find("WS"), nullptr);
    EXPECT_EQ(*record.Find("WS"), "");
    EXPECT_EQ(record.Find("KC"), nullptr);
}

TEST(LockRecordTest, TextsThatAreNoRecord) {
    for (const char* text :
         {"", "L", "LA", "la|", "L-|", "LA-", "LA|X|", "LA||", "LA|RN1", "LA|RN1|G", "LA|R|",
          "KR|R\x01"
          "1|",
          "KR|RN\x02|",
          "KR|\xE6\x88\xBF"
          "1|"}) {
        EXPECT_THROW(ParseLockRecord(text), EBadLockRecord) << LockBytesForLog(text, TCodePage::Utf8);
    }
}

TEST(LockRecordTest, RenderingRefusesWhatWouldChangeTheFields) {
    const TLockRecord bad[] = {
        {"KA", {{"CT", "a|b"}}},
        {"KA", {{"CT", "line\n"}}},
        {"KA", {{"C", "x"}}},
        {"KA", {{"C|", "x"}}},
        {"K", {}},
        {"ka", {}},
    };
    for (const TLockRecord& record : bad) EXPECT_THROW(RenderLockRecord(record), EBadLockRecord) << record.Id;
    EXPECT_EQ(CleanLockValue("a|b\r\nc"), "a b  c");
}

TEST(LockRecordTest, CodePagesAtTheEdge) {
    const TLockRecord record{"KR", {{"GN", "张億"}, {"RN", "215"}}};
    // GBK: 张 D5C5, 億 837C, whose second byte is the bar: the fields are read after decoding.
    const std::string gbk = Framed("KR|GN\xD5\xC5\x83\x7C|RN215|");
    EXPECT_EQ(EncodeLockRecord(record, TCodePage::Gbk), gbk);
    EXPECT_EQ(DecodeLockRecord(gbk.substr(1, gbk.size() - 2), TCodePage::Gbk), record);
    const std::string utf8 = Framed("KR|GN张億|RN215|");
    EXPECT_EQ(EncodeLockRecord(record, TCodePage::Utf8), utf8);
    EXPECT_EQ(DecodeLockRecord(utf8.substr(1, utf8.size() - 2), TCodePage::Utf8), record);

    // A character that GBK cannot hold goes out as '?'.
    EXPECT_EQ(EncodeLockText("a😀b", TCodePage::Gbk), "a?b");

    struct {
        const char* Bytes;
        TCodePage CodePage;
    } notText[] = {
        {"KR|GN\xD5|", TCodePage::Gbk},       // a lead byte without its trail
        {"KR|GN\x81?|", TCodePage::Gbk},      // a trail byte that cannot follow
        {"KR|GN\xFF\xFF|", TCodePage::Gbk},   // no lead byte at all
        {"KR|GN\xD5\xC5|", TCodePage::Utf8},  // GBK where UTF-8 was agreed
        {"KR|GN\xE5\xBC|", TCodePage::Utf8},  // a sequence cut short
    };
    for (const auto& c : notText)
        EXPECT_THROW(DecodeLockRecord(c.Bytes, c.CodePage), EBadLockRecord)
            << LockBytesForLog(c.Bytes, c.CodePage);
    EXPECT_EQ(DecodeLockText("a?b", TCodePage::Gbk), "a?b");  // a question mark of its own is text
}

TEST(LockRecordTest, BytesForTheLog) {
    EXPECT_EQ(LockBytesForLog("KR|GN\xD5\xC5\x01|", TCodePage::Gbk), "KR|GN张<01>|");
    EXPECT_EQ(LockBytesForLog("KR|GN\xD5\xC5\x01|", TCodePage::Utf8),
              "KR|GN??"
              "<01>|");
    EXPECT_EQ(LockBytesForLog("LA|\x7F", TCodePage::Utf8), "LA|<7F>");
}

TEST(LockRecordTest, LinkRecordsOfTheFixedForm) {
    const TRecordDescription description{"KR", {"KC", "WS", "G#", "$2"}};
    const TLockRecord record = DescribeRecord(description);
    EXPECT_EQ(RenderLockRecord(record), "LR|RIKR|FLKCWSG#$2|");
    EXPECT_EQ(ReadRecordDescription(record), description);
    for (const char* text : {"LR|FLKCWS|RIKR|", "LR|RIKR|", "LR|RIKR|FLKCW|", "LR|RIKR|FLKCWS|XYz|",
                             "LR|RIk|FLKC|", "LR|RIKR|FLK|C|", "LA|RIKR|FLKC|"}) {
        EXPECT_THROW(ReadRecordDescription(ParseLockRecord(text)), EBadLockRecord) << text;
    }
}

TEST(LockRecordTest, DatesAndTimes) {
    const TDateTime moment = EncodeDateTime(2025, 3, 7, 9, 5, 4, 0);
    EXPECT_EQ(LockDate(moment), "250307");
    EXPECT_EQ(LockTime(moment), "090504");
    EXPECT_EQ(ParseLockDate("240229"), EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
    EXPECT_EQ(ParseLockDate("991231"), EncodeDateTime(2099, 12, 31, 0, 0, 0, 0));
    for (const char* bad : {"250229", "251301", "250100", "2501011", "25011", "25O101", "+50101", ""})
        EXPECT_FALSE(ParseLockDate(bad).has_value()) << bad;
    EXPECT_EQ(ParseClockTime("00:00"), 0);
    EXPECT_EQ(ParseClockTime("23:59"), 23 * 60 + 59);
    for (const char* bad : {"24:00", "12:60", "7:00", "12:0", "1200", "12-00", "12:00:00", ""})
        EXPECT_FALSE(ParseClockTime(bad).has_value()) << bad;
    EXPECT_EQ(ClockTimeText(7 * 60 + 5), "07:05");
    EXPECT_EQ(ParseCodePage("utf-8"), TCodePage::Utf8);
    EXPECT_EQ(ParseCodePage("gbk"), TCodePage::Gbk);
    EXPECT_FALSE(ParseCodePage("GB2312").has_value());
}

}  // namespace
