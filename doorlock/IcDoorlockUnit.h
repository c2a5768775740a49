#pragma once
// The IC card encoder driver over the ICDLL library, and the host's door-lock entry procedure.
// Thread-safe: every library call holds the device's lock.

#include <functional>
#include <mutex>

#include "host/BaseDoorlockUnit.h"
#include "host/FrontEnd.h"

class TIcDoorlock : public TBaseDoorlock {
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

private:
    std::mutex FMutex;  // one library call at a time
};

// Set by the desktop build to open the option dialog; ShowOptions does nothing while it is empty.
extern std::function<void()> ShowDoorlockOptionDialog;

// Sets InterfaceKind to 1, registers Device in Doorlock when not null, and runs the front end until it
// returns.
void RunDoorlockInterface(TFrontEnd& Application, TBaseDoorlock* Device);
