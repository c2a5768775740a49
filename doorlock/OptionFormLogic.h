#pragma once
// What the door-lock option dialog does, for every front end: the encoder's port, the door-lock type and
// the lock software's folder, stored in Option and saved to Option.ini at once; a restart applies them.
// Nothing is validated. Main thread.

#include <array>
#include <string>
#include <string_view>

#include "base/FormReply.h"

namespace OptionForm {

inline constexpr std::string_view EnterButton = "OKBtn";
// The items of PortNameCmb (a list to choose from) and of DoorlockTypeCmb (which also takes any text).
inline constexpr std::array<const char*, 6> PortNames = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
inline constexpr std::array<const char*, 1> DoorlockTypes = {"QX-50"};

struct TFields {
    int PortIndex = -1;        // the selected item of PortNameCmb; -1 none
    std::string DoorlockType;  // the text of DoorlockTypeCmb
    std::string AppPath;       // the text of AppPathEdt
};

// FormCreate: Option's values; the port item is the one that names Option's PortName in any letter case,
// none when no item does.
TFields FormCreate();
// Stores the three values in Option (an empty PortName when no item is selected), saves it
// and closes after the box that asks for a restart. A save error is shown, the dialog stays, and the
// values are in Option already.
TFormReply OKBtnClick(const TFields& Fields);

}  // namespace OptionForm
