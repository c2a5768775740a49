#pragma once
// What the password prompt and the change-password dialog do, for every front end: the check of the
// administrator password and the setting of a new one (SysOption). Main thread.

#include <string>
#include <string_view>

#include "base/FormReply.h"

namespace CheckPasswordForm {
// What Enter presses: the OK button.
inline constexpr std::string_view EnterButton = "btnOK";
// With the text of edtPswd: closes the prompt with the result OK when the text, trimmed, is the
// administrator password. Otherwise the box "密码错误 ！" and the prompt stays open: the front end puts
// the focus back into edtPswd and keeps the text.
TFormReply btnOKClick(const std::string& Password);
}  // namespace CheckPasswordForm

namespace ChangePasswordForm {
inline constexpr std::string_view EnterButton = "btnOK";
// With the texts of edtPswd and edtConfirmPswd: two equal entries (trimmed, letter case
// counts) become the password, saved at once, and the dialog closes after the box that says so. Entries
// that differ: a box, and both stay. A save that fails: its error box, the dialog stays, and the new
// password is in force in memory all the same.
TFormReply btnOKClick(const std::string& Password, const std::string& Confirmation);
}  // namespace ChangePasswordForm
