#pragma once
// The state folder of the virtual member-card device (base/StateFolder.h), member.state. Texts are kept
// byte for byte.
//
//   card=yes|no                 whether a card lies on the device
//   card-no, password, expire-date, guest, score
//                               the card's number, password, expiry date, holder and points
//   text1, text2, text3, channel
//                               the three texts and the channel of the card's last write (empty before)
//   printed-card-no, printed-text
//                               the card number and the text (lines separated by CR LF) of the last print
//   fault=none|fail|error

#include <string>

#include "base/StateFolder.h"

struct TMemberCard {
    std::string CardNo, Password, ExpireDate, GuestName, Score;
    bool operator==(const TMemberCard&) const = default;
};

struct TMemberState {
    static constexpr const char* Kind = "member";
    static constexpr const char* DeviceName = "会员卡机";

    bool HasCard = false;
    TMemberCard Card;
    std::string Text1, Text2, Text3, Channel;
    std::string PrintedCardNo, PrintedText;
    TDeviceFault Fault = TDeviceFault::None;
    bool operator==(const TMemberState&) const = default;

    // A new card, never written. The last print and the fault stay.
    void Put(TMemberCard NewCard);
    void Take();

    TStateValues Values() const;
    static TMemberState FromValues(const TFields& Values);
};

using TMemberFolder = TStateFolder<TMemberState>;
