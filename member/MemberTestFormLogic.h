#pragma once
// What the member-card test dialog does, for every front end: each button drives the registered
// MemberDevice; only the read shows a result. An error the device raises ends the click in the error
// box. Main thread; MemberDevice must be registered while the dialog is open.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FormReply.h"

namespace MemberTestForm {

// Enter presses no button: only a click drives the device.
inline constexpr std::string_view EnterButton = "";
// The items of ChannelCmb; the first is selected as the dialog opens.
inline constexpr std::array<const char*, 2> CardTypes = {"酒店会员卡", "岚帆联盟卡"};
inline constexpr int FirstCardType = 0;

// The card type of ChannelCmb's text: -1 for exactly "酒店会员卡", 11 for any other text.
int Channel(std::string_view CardType);

struct TReply {
    // CardNoEdit's and PasswordEdit's texts after the click; nothing: as they were.
    std::optional<std::string> CardNo, Password;
    std::vector<TFormMessage> Boxes;
};

TReply OpenPortBtnClick();
TReply ClosePortBtnClick();
TReply beepBtnClick();
// Reads with the channel of CardType and shows the card's number and password, also after a failed read
// (as a rule empty then).
TReply ReadCardBtnClick(std::string_view CardType);
// Writes CardNo (CardNoEdit's text) with three empty card texts and the channel of CardType.
TReply WriteCardBtnClick(const std::string& CardNo, std::string_view CardType);
// Prints a fixed sample on card 88888888.
TReply PrintCardBtnClick();

}  // namespace MemberTestForm
