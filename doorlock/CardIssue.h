#pragma once
// The check-in rules and record keeping of one card write, shared by the card-issue request and the
// door-lock test dialog, with the settings of SysOption.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/DateTime.h"

class TBaseDoorlock;

struct TCardIssue {
    std::string RegisterId;
    std::string Building, Floor, Room;  // codes as received; the room key joins them
    std::string GuestName;
    TDateTime CheckIn = 0;   // requested check-in, after any shift the caller applies
    TDateTime CheckOut = 0;  // check-out written to the card
    bool IsCopy = false;
};

// A card that would open no door: its end, to the minute the card holds, is not after its start. Nothing
// was written or stored for it.
class ECardRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Chooses the card's check-in moment (UseNativeDoorlockDb), calls Doorlock (false when none is
// registered), remembers a new card's moment, adds the audit row (SaveDoorlockRecord), both in CardRecords
// (doorlock/CardRecords.h), and returns the device's result. CardNo is left as the device leaves it.
//
// Two writes for one room take turns, from choosing the check-in moment to remembering it; others, and
// the audit row, run side by side. The wait for the room's turn and then for the device's together last
// at most Option's DeviceTimeoutSeconds.
//
// Throws, after a log line saying why: ECardRefused for a card whose end is not after its start, before
// anything is stored or written; EDeviceBusy when the room's turn does not come in time, and when the
// device's does not, EDeviceUnavailable when the device gives no result, after the audit row of a failed
// write. A write
// that runs past the device's limit is recorded when it returns instead: its audit row with the real card
// number, the room's moment, and a log line that the card was written after its caller was told it failed.
// Other device errors pass to the caller.
bool IssueGuestCard(const TCardIssue& Card, std::int64_t& CardNo);
// The same on Device (false when null) with the turns' limit Limit, for another encoder. A TTurnDeadline
// of the caller that ends sooner ends the wait for the turns sooner (EDeviceBusy), and the lines then name
// its wait.
bool IssueGuestCard(TBaseDoorlock* Device, std::chrono::milliseconds Limit, const TCardIssue& Card,
                    std::int64_t& CardNo);
