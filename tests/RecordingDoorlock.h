#pragma once
// The real IC driver behind a recorder of the calls it receives: the forms' tests (Qt and native) see what
// reached the device.

#include <cstdint>
#include <string>
#include <vector>

#include "doorlock/IcDoorlockUnit.h"

struct TIssueCall {
    std::string RegisterId, Building, Floor, Room, GuestName;
    TDateTime CheckIn, CheckIn2, CheckOut, CheckOut2;
    bool IsCopy;
};

// Forwards every operation to the real driver and notes it.
class TRecordingDoorlock : public TBaseDoorlock {
public:
    void ShowOptions() override;
    bool Open() override;
    void Beep() override;
    bool Close() override;
    bool IssueCard(const std::string& RegisterId, const std::string& Building, const std::string& Floor,
                   const std::string& Room, const std::string& GuestName, TDateTime CheckIn,
                   TDateTime CheckIn2, TDateTime CheckOut, TDateTime CheckOut2, bool IsCopy,
                   std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    bool EraseCard() override;

    std::vector<std::string> Calls;  // operation names, in call order
    std::vector<TIssueCall> Issues;

private:
    TIcDoorlock FDriver;
};
