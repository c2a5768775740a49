#include "host/win/AboutFormUnit.h"

#include "base/ThreadRules.h"
#include "host/AboutFormLogic.h"
#include "host/win/AppImages.h"

namespace {
const TControl Controls[] = {
    {"btnOK", TControlKind::Button, "确定(&O)", 326, 225, 75, 25},
    {"mmo", TControlKind::Memo, "", 156, 128, 245, 86, false},
    {"imgLogo", TControlKind::Bitmap, AboutPictureName, 8, 12, 132, 238},
    {"lblAppTitle", TControlKind::Label, "", 156, 16, 245, 24},
    {"lblVersion", TControlKind::Label, "", 156, 52, 245, 13},
    {"lblCopyright", TControlKind::Label, "", 156, 76, 245, 13},
    {"lblCompany", TControlKind::Label, "", 156, 100, 245, 13},
};
const TFormLayout FormLayout = {
    "AboutForm", "关于...", 413, 262, TFormPosition::ScreenCentre, Controls, AboutForm::EnterButton, ""};

// The dialog's font, bold and a third larger: the application's title.
HFONT TitleFont(HWND Label) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Label, WM_GETFONT, 0, 0)), sizeof(font), &font);
    font.lfHeight = font.lfHeight * 13 / 10;
    font.lfWeight = FW_BOLD;
    return CreateFontIndirectW(&font);
}
}  // namespace

TAboutForm::TAboutForm() : TWinForm(FormLayout, nullptr), FTitleFont(TitleFont(Control("lblAppTitle"))) {
    const AboutForm::TTexts texts = AboutForm::FormCreate();
    SetCaption(texts.Caption);
    SendMessageW(Control("lblAppTitle"), WM_SETFONT, reinterpret_cast<WPARAM>(FTitleFont), FALSE);
    SetText("lblAppTitle", texts.lblAppTitle);
    SetText("lblVersion", texts.lblVersion);
    SetText("lblCopyright", texts.lblCopyright);
    SetText("lblCompany", texts.lblCompany);
}

TAboutForm::~TAboutForm() {
    DeleteObject(FTitleFont);
}

void ShowAboutForm() {
    AssertMainThread();
    TAboutForm form;
    form.ShowModal();
}
