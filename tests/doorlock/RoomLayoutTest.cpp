// Room numbers into the card's building, floor and room codes, and a card's codes back into a number.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "doorlock/RoomLayout.h"

namespace {

TEST(RoomLayoutTest, ThePatternAsLongAsTheNumberSplitsIt) {
    const TRoomLayout layout;  // FRR,FFRR,BFFRR
    struct {
        const char* Number;
        std::optional<TRoomCodes> Codes;
    } cases[] = {
        {"215", TRoomCodes{"7", "2", "15"}},
        {"1215", TRoomCodes{"7", "12", "15"}},
        {"0215", TRoomCodes{"7", "02", "15"}},  // digits as the number has them: the room key is 7 02 15
        {"31215", TRoomCodes{"3", "12", "15"}},
        {"15", std::nullopt},
        {"123456", std::nullopt},
        {"", std::nullopt},
        {"21A", std::nullopt},
        {"2 5", std::nullopt},
        {"-15", std::nullopt},
        {"２15", std::nullopt},  // a full-width digit is no digit
    };
    for (const auto& c : cases) EXPECT_EQ(layout.Split(c.Number, "7"), c.Codes) << c.Number;
    EXPECT_EQ(layout.Text(), "FRR,FFRR,BFFRR");

    const TRoomLayout roomFirst(" RRFF , BBBFRRR ");
    EXPECT_EQ(roomFirst.Split("1502", "1"), (TRoomCodes{"1", "02", "15"}));
    EXPECT_EQ(roomFirst.Split("0012101", "1"), (TRoomCodes{"001", "2", "101"}));
    EXPECT_EQ(roomFirst.Text(), "RRFF,BBBFRRR");
}

TEST(RoomLayoutTest, LayoutsThatCannotBeUsed) {
    for (const char* text : {"", "FRR,", ",FRR", "FRX", "frr", "FRF", "BFRB", "FFFFRR", "FRRRR", "RR", "FFF",
                             "B", "FRR,RFF", "FRR,FFRR,RRF"}) {
        try {
            TRoomLayout layout(text);
            ADD_FAILURE() << "accepted: '" << text << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("不能用"), std::string::npos) << e.what();
        }
    }
}

TEST(RoomLayoutTest, ACardsCodesBackIntoItsNumber) {
    const TRoomLayout layout;
    struct {
        std::optional<int> Building;
        int Floor, Room;
        std::optional<std::string> Number;
    } cases[] = {
        {std::nullopt, 2, 15, "215"},    // a card number holds no building: the patterns without B
        {std::nullopt, 12, 15, "1215"},  // the first pattern whose digits hold the codes
        {std::nullopt, 0, 5, "005"},
        {1, 2, 15, "215"},     // the hotel's own building needs no B
        {3, 12, 15, "31215"},  // another building needs one
        {3, 2, 15, "30215"},
        {12, 2, 15, std::nullopt},  // no pattern has two B
        {std::nullopt, 2, 150, std::nullopt},
        {std::nullopt, 123, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layout.Join(c.Building, c.Floor, c.Room, "1"), c.Number)
            << c.Building.value_or(-1) << "/" << c.Floor << "/" << c.Room;
    // Every number the layout writes without leading zeros comes back as it was.
    for (const char* number : {"215", "999", "1215", "31215", "90101"}) {
        const TRoomCodes codes = *layout.Split(number, "1");
        EXPECT_EQ(layout.Join(std::stoi(codes.Building), std::stoi(codes.Floor), std::stoi(codes.Room), "1"),
                  number);
    }
}

TEST(RoomLayoutTest, BuildingCodes) {
    for (const char* good : {"0", "1", "12", "999", "007"}) EXPECT_TRUE(IsBuildingCode(good)) << good;
    for (const char* bad : {"", "1000", "1a", " 1", "-1"}) EXPECT_FALSE(IsBuildingCode(bad)) << bad;
}

}  // namespace
