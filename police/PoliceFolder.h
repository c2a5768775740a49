#pragma once
// The state folder of the virtual identity-document reader (base/StateFolder.h), police.state:
//
//   guest=yes|no                whether a guest record is current
//   RoomNo ... Birthday         the record's twelve fields, by their names in TGuest
//   fault=none|fail|error

#include <array>
#include <optional>
#include <string>

#include "base/StateFolder.h"
#include "host/BasePoliceUnit.h"

struct TGuestField {
    const char* Name;
    std::string TGuest::*Member;
};

// The fields of TGuest in their order, by name.
inline constexpr std::array<TGuestField, 12> GuestFields = {{
    {"RoomNo", &TGuest::RoomNo},
    {"EnterTime", &TGuest::EnterTime},
    {"IdCardTypeID", &TGuest::IdCardTypeID},
    {"IdCardNo", &TGuest::IdCardNo},
    {"Name", &TGuest::Name},
    {"Nationality", &TGuest::Nationality},
    {"GenderID", &TGuest::GenderID},
    {"SalutationID", &TGuest::SalutationID},
    {"CountryCode", &TGuest::CountryCode},
    {"ProvinceCode", &TGuest::ProvinceCode},
    {"Address", &TGuest::Address},
    {"Birthday", &TGuest::Birthday},
}};

struct TPoliceState {
    static constexpr const char* Kind = "police";
    static constexpr const char* DeviceName = "身份证阅读器";

    std::optional<TGuest> Guest;
    TDeviceFault Fault = TDeviceFault::None;
    bool operator==(const TPoliceState&) const;

    TStateValues Values() const;
    static TPoliceState FromValues(const TFields& Values);
};

using TPoliceFolder = TStateFolder<TPoliceState>;
