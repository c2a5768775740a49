#include "host/win/DeviceFolderForm.h"

#include <objbase.h>
#include <shlobj.h>

#include "base/ThreadRules.h"
#include "win/WinText.h"

namespace {
const TControl Controls[] = {
    {"FolderEdt", TControlKind::Edit, "", 97, 24, 241, 21},
    {"BrowseBtn", TControlKind::Button, "浏览...", 346, 23, 75, 23},
    {"OKBtn", TControlKind::Button, "确定", 121, 78, 73, 23},
    {"CancelBtn", TControlKind::Button, "取消", 258, 78, 73, 23},
    {"Label1", TControlKind::Label, "状态文件夹：", 17, 28, 78, 13},
};
// The caption is the dialog's (FormCreate).
const TFormLayout FormLayout = {
    "DeviceFolderForm", "", 439, 120, TFormPosition::ScreenCentre, Controls, DeviceFolderForm::EnterButton,
    "CancelBtn"};

// Starts the folder dialog at the folder it is given.
int CALLBACK StartAt(HWND Dialog, UINT Message, LPARAM, LPARAM Folder) {
    if (Message == BFFM_INITIALIZED) SendMessageW(Dialog, BFFM_SETSELECTIONW, TRUE, Folder);
    return 0;
}
}  // namespace

TDeviceFolderForm::TDeviceFolderForm(const TDeviceFolderDialog& Dialog)
    : TWinForm(FormLayout, nullptr), FDialog(Dialog) {
    SetCaption(FDialog.Caption);
    SetText("FolderEdt", DeviceFolderForm::FormCreate(FDialog));
    OnClick("BrowseBtn", [this] { BrowseBtnClick(); });
    OnClick("OKBtn", [this] { OKBtnClick(); });
    Focus("FolderEdt");
}

void TDeviceFolderForm::BrowseBtnClick() {
    // The shell's dialog needs COM in this thread's apartment, for as long as it is open.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring start = Wide(Text("FolderEdt"));
    const std::wstring title = L"选择状态文件夹";
    BROWSEINFOW browse{};
    browse.hwndOwner = Handle();
    browse.lpszTitle = title.c_str();
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    browse.lpfn = StartAt;
    browse.lParam = reinterpret_cast<LPARAM>(start.c_str());
    if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse)) {
        wchar_t folder[MAX_PATH] = L"";
        if (SHGetPathFromIDListW(chosen, folder)) SetText("FolderEdt", Narrow(folder));
        CoTaskMemFree(chosen);
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

void TDeviceFolderForm::OKBtnClick() {
    ShowReply(DeviceFolderForm::OKBtnClick(FDialog, Text("FolderEdt")));
}

void ShowDeviceFolderForm(const TDeviceFolderDialog& Dialog) {
    AssertMainThread();
    TDeviceFolderForm form(Dialog);
    form.ShowModal();
}
