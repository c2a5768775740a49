#pragma once
// What the About box shows, for every front end. Main thread.

#include <string>
#include <string_view>

namespace AboutForm {

inline constexpr std::string_view EnterButton = "btnOK";

struct TTexts {
    std::string Caption;  // "关于 岚帆Tavo门锁接口"; "关于..." for a kind without a title
    std::string lblAppTitle;
    std::string lblVersion;
    std::string lblCopyright;
    std::string lblCompany;
};

// FormCreate: the texts of the active interface kind (InterfaceKind).
TTexts FormCreate();

}  // namespace AboutForm
