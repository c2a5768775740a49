#pragma once
// What the option dialog of a virtual device does, for every front end: it edits the device's state
// folder, kept in Option.ini as the key Folder of the device's section and saved at once; a restart
// applies it. Main thread.

#include <string>
#include <string_view>

#include "base/FormReply.h"

// A kind's dialog: its caption and the section whose Folder it edits.
struct TDeviceFolderDialog {
    const char* Caption;  // "手牌接口配置"
    const char* Section;  // "HandOption"
};

namespace DeviceFolderForm {
inline constexpr std::string_view EnterButton = "OKBtn";
// FormCreate: the text of FolderEdt, the folder that SysOption's Option.ini holds under the section.
std::string FormCreate(const TDeviceFolderDialog& Dialog);
// With the text of FolderEdt: saves it, asks for a restart and closes. A save error is shown
// and the dialog stays.
TFormReply OKBtnClick(const TDeviceFolderDialog& Dialog, const std::string& Folder);
}  // namespace DeviceFolderForm
