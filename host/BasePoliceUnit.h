#pragma once
// The police device contract: an identity-document reader. A device serialises its own calls: any
// thread may call it without a lock of its own.

#include <optional>
#include <string>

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

class TBasePolice {
public:
    virtual ~TBasePolice() = default;

    virtual void ShowOptions() = 0;
    // A copy of the current guest record, or nothing when there is none; the copy stays valid whatever
    // the device does next.
    virtual std::optional<TGuest> ReadGuest() = 0;
};
