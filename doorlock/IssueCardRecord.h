#pragma once
// One audit row of a card write, as the card-issue path makes it and the record store keeps it.

#include <cstdint>
#include <string>

#include "base/DateTime.h"

// One row of T_IssueCardRecord, in the order of its columns.
struct TIssueCardRecord {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    std::int32_t CardType = 1;
    TDateTime LastCheckInTime = 0;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    TDateTime OpratingTime = 0;
    bool operator==(const TIssueCardRecord&) const = default;
};
