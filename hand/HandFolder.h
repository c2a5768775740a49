#pragma once
// The state folder of the virtual hand-tag device (base/StateFolder.h), hand.state:
//
//   tag=yes|no        whether a tag lies on the device
//   number=<text>     the tag's number, fixed when the tag is put on the device
//   issued=yes|no     set by IssueHand, cleared by EraseHand and by a new tag
//   fault=none|fail|error

#include <string>

#include "base/StateFolder.h"

struct THandState {
    static constexpr const char* Kind = "hand";
    static constexpr const char* DeviceName = "手牌机";

    bool HasTag = false;
    std::string Number;
    bool Issued = false;
    TDeviceFault Fault = TDeviceFault::None;
    bool operator==(const THandState&) const = default;

    // A new tag, not issued. The fault stays.
    void Put(std::string TagNumber);
    void Take();

    TStateValues Values() const;
    static THandState FromValues(const TFields& Values);
};

using THandFolder = TStateFolder<THandState>;
