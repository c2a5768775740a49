#pragma once
// The door-lock device contract. Operations are virtual, in slot order; the base does nothing. A device
// serialises its own calls: any thread may call it without a lock of its own.

#include <cstdint>
#include <string>

#include "host/DateTime.h"

class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool Open() { return false; }
    virtual void Beep() {}
    virtual bool Close() { return false; }
    // True when the card was written; CardNo is set on success only.
    virtual bool IssueCard(const std::string& RegisterId, const std::string& Building,
                           const std::string& Floor, const std::string& Room, const std::string& GuestName,
                           TDateTime CheckIn, TDateTime CheckIn2, TDateTime CheckOut, TDateTime CheckOut2,
                           bool IsCopy, std::int64_t& CardNo) {
        (void)RegisterId, (void)Building, (void)Floor, (void)Room, (void)GuestName, (void)CheckIn;
        (void)CheckIn2, (void)CheckOut, (void)CheckOut2, (void)IsCopy, (void)CardNo;
        return false;
    }
    virtual bool ReadCard(std::int64_t& CardNo) {
        (void)CardNo;
        return false;
    }
    virtual bool EraseCard() { return false; }
};
