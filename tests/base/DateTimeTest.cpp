#include "base/DateTime.h"

#include <gtest/gtest.h>

namespace {

class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override { SetProcessDateTimeFormats(); }
};

TEST_F(DateTimeTest, EncodesDaysSince18991230) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12, 0, 0, 0), 2.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 3, 15, 0, 0, 0, 0), 45366.0);
    EXPECT_THROW(EncodeDateTime(2024, 4, 31, 0, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeDateTime(2023, 2, 29, 0, 0, 0, 0), EConvertError);
    EXPECT_NO_THROW(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24, 0, 0, 0), EConvertError);
}

TEST_F(DateTimeTest, DecodeRoundsToTheMillisecond) {
    const TDateTime v = EncodeDateTime(2024, 3, 15, 14, 20, 0, 0);
    const TDateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.Year, 2024);
    EXPECT_EQ(p.Month, 3);
    EXPECT_EQ(p.Day, 15);
    EXPECT_EQ(p.Hour, 14);
    EXPECT_EQ(p.Minute, 20);
    EXPECT_EQ(p.Second, 0);
    // 23:59:59.9996 rounds to the next day's midnight instead of 23:59:59.999.
    const TDateTimeParts q = DecodeDateTime(EncodeDateTime(2024, 12, 31, 0, 0, 0, 0) + 0.99999999999);
    EXPECT_EQ(q.Year, 2025);
    EXPECT_EQ(q.Hour, 0);
}

TEST_F(DateTimeTest, MinuteShiftBothWays) {
    const TDateTime checkIn = EncodeDateTime(2024, 3, 15, 14, 30, 0, 0);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMinute(checkIn, -10)), "2024-03-15 14:20:00");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMinute(checkIn, 30)), "2024-03-15 15:00:00");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMinute(EncodeDateTime(2024, 3, 1, 0, 5, 0, 0), -10)),
              "2024-02-29 23:55:00");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMinute(checkIn, 24 * 60 * 3)), "2024-03-18 14:30:00");
}

TEST_F(DateTimeTest, Formats) {
    const TDateTime v = EncodeDateTime(2024, 1, 5, 9, 7, 3, 45);
    EXPECT_EQ(FormatDateTime("yyyymmdd", v), "20240105");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss ", v), "2024-01-05 09:07:03 ");
    EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:NN:SS", v), "2024-01-05 09:07:03");
    EXPECT_EQ(FormatDateTime("yyyy-MM-dd hh:mm:ss", v), "2024-01-05 09:07:03");  // mm after hh is minutes
    EXPECT_EQ(FormatDateTime("yymmddhhnn", v), "2401050907");
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", v), "09:07:03.045");
}

TEST_F(DateTimeTest, ParsesWithTheProcessFormats) {
    const struct {
        const char* Text;
        const char* Expected;
    } good[] = {
        {"2024-03-15 14:30:00", "2024-03-15 14:30:00"},      {"2024-03-15 14:30", "2024-03-15 14:30:00"},
        {"2024-01-31 14:05", "2024-01-31 14:05:00"},         {"2024-3-5 4:05:09", "2024-03-05 04:05:09"},
        {"  2024-03-15   14:30:59 ", "2024-03-15 14:30:59"}, {"2024-03-15", "2024-03-15 00:00:00"},
        {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
    };
    for (const auto& c : good) {
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", StrToDateTime(c.Text)), c.Expected) << c.Text;
    }
    EXPECT_EQ(DecodeDateTime(StrToDateTime("14:30")).Hour, 14);
}

TEST_F(DateTimeTest, RejectsJunk) {
    const char* bad[] = {"",
                         "abc",
                         "2024/03/15 14:30",
                         "15-03-2024x",
                         "2024-13-01 10:00",
                         "2024-02-30",
                         "2024-03-15 24:00",
                         "2024-03-15 14:60",
                         "2024-03-15 14",
                         "2024-03-15 14:30:00:00",
                         "2024-03-15T14:30",
                         "-2024-03-15",
                         "2024-03-15 14:30 PM"};
    for (const char* text : bad) {
        EXPECT_THROW(StrToDateTime(text), EConvertError) << "'" << text << "'";
    }
    try {
        StrToDateTime("junk");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'junk' 不是有效的日期和时间");
    }
}

// What a peer sends must be a full moment in the exact form: no part may be left out or guessed.
TEST_F(DateTimeTest, ExactFormTakesFullMomentsOnly) {
    const struct {
        const char *Date, *Time, *Expected;
    } good[] = {
        {"2024-03-15", "14:30", "2024-03-15 14:30:00"},
        {"2024-03-15", "14:30:59", "2024-03-15 14:30:59"},
        {"2024-02-29", "00:00", "2024-02-29 00:00:00"},
    };
    for (const auto& c : good)
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", StrToDateTimeExact(c.Date, c.Time)), c.Expected);

    const struct {
        const char *Date, *Time;
    } bad[] = {
        {"", "12:00"},
        {"2024-03-15", ""},
        {"", ""},
        {"2024-3-15", "12:00"},
        {"2024-03-5", "12:00"},
        {"24-03-15", "12:00"},
        {"2024-03-15", "9:05"},
        {"2024-03-15", "12"},
        {"2024-03-15", "12:00:0"},
        {"2024-03-15", "12:00:00.5"},
        {"2024-03-15", "12:00:00:00"},
        {"2024-02-30", "12:00"},
        {"2024-03-15", "24:00"},
        {" 2024-03-15", "12:00"},
        {"2024/03/15", "12:00"},
        {"2024-03-15 ", "12:00"},
    };
    for (const auto& c : bad)
        EXPECT_THROW(StrToDateTimeExact(c.Date, c.Time), EConvertError)
            << "'" << c.Date << "' '" << c.Time << "'";
    try {
        StrToDateTimeExact("", "12:00");
        ADD_FAILURE() << "an empty date was taken";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "' 12:00' 不是有效的日期和时间");
    }
}

// Time limits as the log says them: whole seconds bare, a part of a second to the millisecond, never
// rounded to something the limit is not.
TEST(SecondsTextTest, ALimitToTheMillisecond) {
    const struct {
        long long Milliseconds;
        const char* Text;
    } cases[] = {
        {0, "0"},        {5000, "5"},       {20000, "20"}, {1500, "1.5"}, {250, "0.25"},     {1050, "1.05"},
        {1005, "1.005"}, {12345, "12.345"}, {100, "0.1"},  {1, "0.001"},  {3600000, "3600"}, {999, "0.999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecondsText(std::chrono::milliseconds(c.Milliseconds)), c.Text) << c.Milliseconds;
}

}  // namespace
