#pragma once
// How a hotel's room numbers split into the card's building, floor and room codes: a list of patterns of
// the letters B, F and R, one letter per character of the number ("FRR,FFRR,BFFRR": 215 is floor 2, room
// 15; 1215 floor 12, room 15; 31215 building 3, floor 12, room 15). The pattern as long as the number is
// the one used. Pure; immutable once made, so any thread may use it.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct TRoomCodes {
    std::string Building, Floor, Room;  // digits as the room number has them

    bool operator==(const TRoomCodes&) const = default;
};

class TRoomLayout {
public:
    // The default layout, FRR,FFRR,BFFRR.
    TRoomLayout();
    // Patterns separated by commas (blanks around them do not count). Each holds F and R, B at most once
    // as a group, each letter's characters side by side, and at most three of each (a card's code has three
    // digits); no two patterns have the same length. Throws std::invalid_argument with the reason.
    explicit TRoomLayout(std::string_view Text);

    // The codes of a room number, with Building as the building code when the pattern has no B. Nothing
    // when no pattern is as long as the number, or a character is not a digit.
    std::optional<TRoomCodes> Split(std::string_view RoomNumber, std::string_view Building) const;
    // The room number of a card's codes: the first pattern in which each code fits its digits, and whose
    // building is the card's: its own B digits, or Building when it has none. A building of nothing (the
    // card number does not hold it) fits patterns without B alone. Nothing when no pattern fits.
    std::optional<std::string> Join(std::optional<int> CardBuilding, int Floor, int Room,
                                    std::string_view Building) const;

    // The patterns, joined by commas.
    std::string Text() const;

private:
    std::vector<std::string> FPatterns;
};

// A building code of one to three digits: what [LockLink] Building may hold.
bool IsBuildingCode(std::string_view Text);
