/*
 * Checks the plain conversions around a card's 29-character text, with no encoder or file
 * involved: codes and moments are joined into the text, the card number is cut back out of it, and
 * length-prefixed buffers carry it through the library calls.
 */
#include "icdll/CardData.h"

#include <gtest/gtest.h>

#include <string>

TEST(CardDataTest, FillsCodesToThreeDigits) {
    const struct {
        int Code;
        const char* Filled;
    } cases[] = {{0, "000"}, {7, "007"}, {45, "045"}, {120, "120"}, {999, "999"}};
    for (const auto& c : cases) EXPECT_EQ(CardData::FillCode(c.Code), c.Filled) << c.Code;
}

TEST(CardDataTest, RefusesCodesThatThreeDigitsCannotHold) {
    // 1000 is the first code too wide for three digits and -1 the first below the range; IsCode
    // and FillCode must agree on both ends.
    for (int code : {1203, 1000, -5, -1}) {
        EXPECT_FALSE(CardData::IsCode(code)) << code;
        EXPECT_THROW(CardData::FillCode(code), std::out_of_range) << code;
    }
}

TEST(CardDataTest, BuildsTheExampleCard) {
    const std::string data = CardData::Build(1, 2, 15, CardData::FormatMoment(2024, 3, 15, 14, 20),
                                             CardData::FormatMoment(2024, 3, 17, 12, 30));
    EXPECT_EQ(data, "00100201524031514202403171230");
    EXPECT_EQ(data.size(), CardData::Length);
    EXPECT_EQ(CardData::FormatMoment(2005, 9, 2, 0, 5), "0509020005");
}

// From 00100201524031514202403171230 the leading 001 is skipped and the next sixteen characters,
// 0020152403151420, are read as a number, which drops their leading zeros.
TEST(CardDataTest, CardNumberIsCharactersFourToNineteen) {
    const struct {
        const char* Data;
        std::int64_t Number;
    } cases[] = {
        {"00100201524031514202403171230", 20152403151420},
        {"99999999999999999999999999999", 9999999999999999},  // sixteen digits, no more
        {"0010020152403151", 20152403151},                    // shorter: as far as it goes
        {"001002015a4031514202403171230", 2015},              // digits before the first other character
        {"001x0020152403151420", 0},
        {"001", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CardData::CardNumber(c.Data), c.Number) << c.Data;
}

TEST(CardDataTest, BuffersAreLengthPrefixedAndCutAt255) {
    std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
    PutBufferText(buffer, "abc");
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(GetBufferText(buffer), "abc");

    // The length is a single byte: uncut, 300 would wrap to 44.
    const std::string longText(300, 'p');
    PutBufferText(buffer, longText);
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(GetBufferText(buffer), longText.substr(0, 255));
}
