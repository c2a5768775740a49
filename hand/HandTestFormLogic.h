#pragma once
// What the hand-tag test dialog does, for every front end: each button drives the registered HandDevice
// and nothing else; only the read shows a result. The room, time and copy fields are for show: no button
// reads them. An error the device raises ends the click in the error box. Main thread; HandDevice must be
// registered while the dialog is open.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FormReply.h"
#include "host/CardTestFields.h"

namespace HandTestForm {

// Enter presses no button: only a click drives the device.
inline constexpr std::string_view EnterButton = "";

struct TReply {
    std::optional<std::string> HandNo;  // HandNoTxt's text after the click; nothing: as it was
    std::vector<TFormMessage> Boxes;
};

// FormCreate: the fields as the dialog opens, now.
TCardTestFields FormCreate();
TReply OpenPortBtnClick();
TReply ClosePortBtnClick();
TReply beepBtnClick();
// The device's result and the number it returns are not shown.
TReply WriteCardBtnClick();
// The number the device returned, also after a failed read (as a rule empty then).
TReply ReadCardBtnClick();
TReply EraseCardBtnClick();

}  // namespace HandTestForm
