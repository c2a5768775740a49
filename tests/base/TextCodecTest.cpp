#include "base/TextCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/StrUtils.h"

namespace {

TEST(TextCodecTest, GbkRoundTrip) {
    const std::string text = "发卡成功,卡号为:20152403151420";
    const std::string gbk = Utf8ToGbk(text);
    EXPECT_EQ(gbk, "\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6,\xBF\xA8\xBA\xC5\xCE\xAA:20152403151420");
    EXPECT_EQ(GbkToUtf8(gbk), text);
}

TEST(TextCodecTest, WhatGbkCannotHoldBecomesQuestionMark) {
    EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");
    EXPECT_EQ(Utf8ToGbk("Zoë"), "Zo?");
    EXPECT_EQ(Utf8ToGbk("x\xFFy"), "x?y");
    EXPECT_EQ(GbkToUtf8("a\xFF"), "a?");
}

// A conversion cut off inside a character leaves nothing behind for the next one of the same thread, in
// either direction; and every thread converts on its own.
TEST(TextCodecTest, EachConversionStartsAfresh) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Utf8ToGbk("ab\xE5\x8F"), "ab?");
        EXPECT_EQ(Utf8ToGbk("卡"), "\xBF\xA8");
        EXPECT_EQ(GbkToUtf8("ab\xBF"), "ab?");
        EXPECT_EQ(GbkToUtf8("\xBF\xA8"), "卡");
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (GbkToUtf8(Utf8ToGbk("房间" + std::to_string(i))) != "房间" + std::to_string(i)) ++wrong;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TextCodecTest, WireUtf8Rule) {
    const struct {
        std::string Bytes;
        bool Kept;
    } cases[] = {
        {"", true},
        {"<a type=\"ReadCard\"/>", true},
        {"房间", true},
        {"\xF0\x9F\x98\x80", true},  // four-byte sequence
        {"ab\xE6\x88", false},       // cut short
        {"\xE6\x88\x41", false},     // bad continuation byte
        {"\x80", false},             // continuation without a lead
        {"\xFF\xFE", false},         // no such lead byte
        {"\xC3\xA9\xC3", false},     // cut short after a good one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8OrEmpty(c.Bytes), c.Kept ? c.Bytes : "") << testing::PrintToString(c.Bytes);
    }
}

TEST(StrUtilsTest, TrimAndIntegers) {
    EXPECT_EQ(Trim(" \t IssueCard\r\n "), "IssueCard");
    EXPECT_EQ(Trim("\x01\x1F"), "");
    std::int32_t v = 0;
    EXPECT_TRUE(TryStrToInt("-5", v));
    EXPECT_EQ(v, -5);
    EXPECT_TRUE(TryStrToInt("+007", v));
    EXPECT_EQ(v, 7);
    for (const char* bad : {"", "+", "-", " 1", "1 ", "1a", "0x10", "2147483648", "++1", "1.0"}) {
        EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
    }
    std::int64_t w = 0;
    EXPECT_TRUE(TryStrToInt64("20152403151420", w));
    EXPECT_EQ(w, 20152403151420);
    EXPECT_TRUE(SameText("com3", "COM3"));
    EXPECT_FALSE(SameText("COM3", "COM33"));
}

}  // namespace
