#pragma once
// Process-wide state: the settings, log and record store of the start-up sequence, the interface kind
// and the device slots. Start-up creates the services in order and shutdown frees them in reverse
// (host/Startup.h); the device slots are filled by an entry procedure before any listener runs, so
// connection threads only ever read them.

#include <atomic>
#include <cstdint>
#include <string>

class TOption;
class TSysOption;
class TLogFile;
class TDoorlockRecordManager;
class TBaseDoorlock;
class TBaseHand;
class TBaseMember;
class TBasePolice;

// 1 door lock, 2 police guest registration, 3 member card, 4 hand tag; 0 until an entry procedure runs.
extern std::atomic<std::int32_t> InterfaceKind;
// Keep door-lock connections open after the response. Written by card-issue requests, read by dispatch.
extern std::atomic<bool> KeepConnection;

// Owned by the start-up sequence (host/Startup.h); null outside it.
extern TOption* Option;
extern TSysOption* SysOption;
extern TLogFile* LogFile;
extern TDoorlockRecordManager* DoorlockRecordManager;

// Registered devices, not owned.
extern TBaseDoorlock* Doorlock;
extern TBaseHand* HandDevice;
extern TBaseMember* MemberDevice;
extern TBasePolice* PoliceDevice;

// Puts Device into Slot while it lives (a null Device leaves the slot as it is) and empties the slot
// again: what an entry procedure does around the window or the service loop.
template <class TDevice>
class TSlotRegistration {
public:
    TSlotRegistration(TDevice*& Slot, TDevice* Device) : FSlot(Slot), FRegistered(Device != nullptr) {
        if (FRegistered) FSlot = Device;
    }
    ~TSlotRegistration() {
        if (FRegistered) FSlot = nullptr;
    }
    TSlotRegistration(const TSlotRegistration&) = delete;
    TSlotRegistration& operator=(const TSlotRegistration&) = delete;

private:
    TDevice*& FSlot;
    bool FRegistered;
};
