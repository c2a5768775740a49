#pragma once
// The check-in rules and record keeping of one card write, shared by the card-issue request and the
// door-lock test dialog, with the settings of SysOption.

#include <cstdint>
#include <string>

#include "host/DateTime.h"

struct TCardIssue {
    std::string RegisterId;
    std::string Building, Floor, Room;  // codes as received; the room key joins them
    std::string GuestName;
    TDateTime CheckIn = 0;   // requested check-in, after any shift the caller applies
    TDateTime CheckOut = 0;  // check-out written to the card
    bool IsCopy = false;
};

// Chooses the card's check-in moment (UseNativeDoorlockDb), calls Doorlock (false when none is
// registered), remembers a new card's moment, adds the audit row (SaveDoorlockRecord) and returns the
// device's result. Two writes for one room take turns; others, and the audit row, run side by side.
// CardNo is left as the device leaves it. Device errors pass to the caller; EDeviceUnavailable after the
// audit row, as for a failed write.
bool IssueGuestCard(const TCardIssue& Card, std::int64_t& CardNo);
