#pragma once
// The police device contract: an identity-document reader.

#include <string>

#include "host/DeviceLock.h"

struct TGuest {
    std::string RoomNo;
    std::string EnterTime;
    std::string IdCardTypeID;
    std::string IdCardNo;
    std::string Name;
    std::string Nationality;
    std::string GenderID;
    std::string SalutationID;
    std::string CountryCode;
    std::string ProvinceCode;
    std::string Address;
    std::string Birthday;
};

class TBasePolice : public TDeviceLock {
public:
    virtual ~TBasePolice() = default;

    virtual void ShowOptions() = 0;
    // The current guest record, or null. The record stays the device's; callers hold the device's lock
    // until they have read it.
    virtual const TGuest* ReadGuest() = 0;
};
