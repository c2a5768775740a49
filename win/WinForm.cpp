#include "win/WinForm.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "base/ThreadRules.h"
#include "win/MessageBoxes.h"
#include "win/StatusLine.h"
#include "win/WinApplication.h"
#include "win/WinText.h"

namespace {

constexpr const wchar_t* FormProperty = L"KeybridgeForm";
constexpr int FirstControlId = 1000;
// Room below a combo box's field for its drop-down list.
constexpr int DropDownHeight = 160;

TWinForm::TShownHook& ShownHook() {
    static TWinForm::TShownHook hook;
    return hook;
}

// An in-memory DLGTEMPLATEEX: words, DWORDs where the format wants them aligned.
class TTemplate {
public:
    void Word(WORD Value) { FWords.push_back(Value); }
    void Dword(DWORD Value) {
        Word(LOWORD(Value));
        Word(HIWORD(Value));
    }
    void Text(const std::wstring& Value) {
        for (wchar_t c : Value) Word(static_cast<WORD>(c));
        Word(0);
    }
    void AlignDword() {
        if (FWords.size() % 2 != 0) Word(0);
    }
    const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(FWords.data()); }

private:
    std::vector<WORD> FWords;
};

struct TClassAndStyle {
    const wchar_t* Class;
    DWORD Style;
    DWORD ExStyle = 0;
};

TClassAndStyle ClassOf(TControlKind Kind, bool Default) {
    switch (Kind) {
        case TControlKind::Label:
            return {L"Static", SS_LEFT | SS_NOPREFIX};
        case TControlKind::CentredLabel:
            return {L"Static", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX};
        case TControlKind::Button:
            return {L"Button", static_cast<DWORD>(Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP};
        case TControlKind::Edit:
            return {L"Edit", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case TControlKind::PasswordEdit:
            return {L"Edit", ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case TControlKind::ListCombo:
            return {L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
        case TControlKind::EditCombo:
            return {L"ComboBox", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP};
        case TControlKind::CheckBox:
            return {L"Button", BS_AUTOCHECKBOX | WS_TABSTOP};
        case TControlKind::Memo:
            return {L"Edit", ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case TControlKind::Icon:
            return {L"Static", SS_ICON | SS_CENTERIMAGE};
        case TControlKind::Bitmap:
            return {L"Static", SS_BITMAP};
        case TControlKind::DatePicker:
            return {DATETIMEPICK_CLASSW, DTS_SHORTDATECENTURYFORMAT | WS_TABSTOP};
        case TControlKind::TimePicker:
            return {DATETIMEPICK_CLASSW, DTS_TIMEFORMAT | WS_TABSTOP};
        case TControlKind::StatusLine:
            return {StatusLineClass, 0};
    }
    return {L"Static", 0};
}

bool IsPicture(TControlKind Kind) {
    return Kind == TControlKind::Icon || Kind == TControlKind::Bitmap;
}

bool IsEnterKey(const MSG& Message) {
    return (Message.message == WM_KEYDOWN || Message.message == WM_KEYUP || Message.message == WM_CHAR) &&
           Message.wParam == VK_RETURN;
}

RECT WorkArea(HWND Near) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(Near, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return monitor.rcWork;
}

BOOL CALLBACK DisableWindow(HWND Window, LPARAM Context) {
    auto& disabled = *reinterpret_cast<std::pair<HWND, std::vector<HWND>>*>(Context);
    if (Window != disabled.first && IsWindowVisible(Window) && IsWindowEnabled(Window)) {
        EnableWindow(Window, FALSE);
        disabled.second.push_back(Window);
    }
    return TRUE;
}

}  // namespace

TWinForm::TWinForm(const TFormLayout& Layout, HWND Owner) : FLayout(Layout), FOwner(Owner) {
    AssertMainThread();
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
    if (FLayout.MinimiseButton) style |= WS_MINIMIZEBOX;
    DWORD exStyle = WS_EX_CONTROLPARENT;
    if (FLayout.TaskBarButton) exStyle |= WS_EX_APPWINDOW;

    TTemplate form;
    form.Word(1);       // version
    form.Word(0xFFFF);  // an extended template
    form.Dword(0);      // help
    form.Dword(exStyle);
    form.Dword(style);
    form.Word(static_cast<WORD>(FLayout.Controls.size()));
    for (int i = 0; i < 4; ++i) form.Word(0);  // placed in pixels by Prepare
    form.Word(0);                              // no menu
    form.Word(0);                              // the dialog class
    form.Text(Wide(FLayout.Caption));
    form.Word(8);       // points
    form.Word(400);     // weight
    form.Word(0x0100);  // not italic; DEFAULT_CHARSET
    form.Text(L"MS Shell Dlg");
    for (std::size_t i = 0; i < FLayout.Controls.size(); ++i) {
        const TControl& control = FLayout.Controls[i];
        const TClassAndStyle kind = ClassOf(control.Kind, control.Name == FLayout.EnterButton);
        form.AlignDword();
        form.Dword(0);
        form.Dword(kind.ExStyle);
        form.Dword(kind.Style | WS_CHILD | WS_VISIBLE | (control.Enabled ? 0 : WS_DISABLED));
        for (int k = 0; k < 4; ++k) form.Word(0);
        form.Dword(static_cast<DWORD>(IdOf(i)));
        form.Text(kind.Class);
        form.Text(IsPicture(control.Kind) || control.Text == nullptr ? L"" : Wide(control.Text));
        form.Word(0);  // no creation data
    }
    FHandle = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), form.Data(), FOwner, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
    if (FHandle == nullptr)
        throw std::runtime_error(std::string("cannot create the form ") + FLayout.Name + ": error " +
                                 std::to_string(GetLastError()));
    SetPropW(FHandle, FormProperty, this);
}

TWinForm::~TWinForm() {
    RemovePropW(FHandle, FormProperty);
    DestroyWindow(FHandle);
    for (const auto& [type, image] : FImages) {
        if (type == IMAGE_ICON)
            DestroyIcon(static_cast<HICON>(image));
        else
            DeleteObject(image);
    }
}

int TWinForm::IdOf(std::size_t Index) const {
    const std::string_view name = FLayout.Controls[Index].Name;
    if (!FLayout.EnterButton.empty() && name == FLayout.EnterButton) return IDOK;
    if (!FLayout.CancelButton.empty() && name == FLayout.CancelButton) return IDCANCEL;
    return FirstControlId + static_cast<int>(Index);
}

int TWinForm::IndexOf(std::string_view Name) const {
    for (std::size_t i = 0; i < FLayout.Controls.size(); ++i)
        if (FLayout.Controls[i].Name == Name) return static_cast<int>(i);
    return -1;
}

HWND TWinForm::Control(std::string_view Name) const {
    const int index = IndexOf(Name);
    if (index < 0) throw std::logic_error(std::string(FLayout.Name) + " has no control " + std::string(Name));
    return FControls[static_cast<std::size_t>(index)];
}

// Once the controls exist: their places in pixels, pictures, password characters and picker formats.
void TWinForm::Prepare() {
    for (std::size_t i = 0; i < FLayout.Controls.size(); ++i) {
        const TControl& control = FLayout.Controls[i];
        const HWND window = GetDlgItem(FHandle, IdOf(i));
        FControls.push_back(window);
        const bool combo = control.Kind == TControlKind::ListCombo || control.Kind == TControlKind::EditCombo;
        SetWindowPos(window, nullptr, ScalePixels(control.Left), ScalePixels(control.Top),
                     ScalePixels(control.Width), ScalePixels(control.Height + (combo ? DropDownHeight : 0)),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        switch (control.Kind) {
            case TControlKind::PasswordEdit:
                SendMessageW(window, EM_SETPASSWORDCHAR, L'*', 0);
                break;
            case TControlKind::Icon:
            case TControlKind::Bitmap: {
                const UINT type = control.Kind == TControlKind::Icon ? IMAGE_ICON : IMAGE_BITMAP;
                const HANDLE image = LoadImageW(GetModuleHandleW(nullptr), Wide(control.Text).c_str(), type,
                                                ScalePixels(control.Width), ScalePixels(control.Height), 0);
                if (image == nullptr) break;  // a program built without its pictures still works
                FImages.emplace_back(type, image);
                SendMessageW(window, STM_SETIMAGE, type, reinterpret_cast<LPARAM>(image));
                break;
            }
            case TControlKind::DatePicker:
                SendMessageW(window, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"yyyy'-'MM'-'dd"));
                break;
            case TControlKind::TimePicker:
                SendMessageW(window, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"HH':'mm':'ss"));
                break;
            default:
                break;
        }
    }
}

void TWinForm::PlaceForm() {
    RECT frame{0, 0, ScalePixels(FLayout.ClientWidth), ScalePixels(FLayout.ClientHeight)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(FHandle, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(FHandle, GWL_EXSTYLE)));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const RECT work = WorkArea(FOwner != nullptr ? FOwner : FHandle);
    RECT around = work;
    if (FLayout.Position == TFormPosition::OwnerCentre && FOwner != nullptr) GetWindowRect(FOwner, &around);
    int left = (around.left + around.right - width) / 2;
    int top = (around.top + around.bottom - height) / 2;
    left = std::max<int>(work.left, std::min<int>(left, work.right - width));
    top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    SetWindowPos(FHandle, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinForm::FocusFirst() {
    HWND target = FFocusName.empty() ? nullptr : Control(FFocusName);
    if (target == nullptr) target = GetNextDlgTabItem(FHandle, nullptr, FALSE);
    if (target != nullptr) SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

void TWinForm::Show() {
    AssertMainThread();
    FResult = TModalResult::None;
    PlaceForm();
    ShowWindow(FHandle, SW_SHOW);
    SetForegroundWindow(FHandle);
    FocusFirst();
    UpdateWindow(FHandle);
}

TModalResult TWinForm::ShowModal() {
    AssertMainThread();
    std::pair<HWND, std::vector<HWND>> disabled{FHandle, {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableWindow, reinterpret_cast<LPARAM>(&disabled));
    FInModal = true;
    Show();
    if (const TShownHook hook = ShownHook()) {
        RunGuarded(FHandle, [&] { hook(*this); });
        if (FResult == TModalResult::None) FResult = TModalResult::Cancel;
    }
    while (FResult == TModalResult::None) {
        MSG message;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(message.wParam));  // for the loops outside this one
            FResult = TModalResult::Cancel;
            break;
        }
        ProcessWindowMessage(message);
    }
    FInModal = false;
    // The others first, so that the owner becomes the active window again.
    for (HWND window : disabled.second) EnableWindow(window, TRUE);
    ShowWindow(FHandle, SW_HIDE);
    return FResult;
}

void TWinForm::Close(TModalResult Result) {
    FResult = Result;
    if (!FInModal) ShowWindow(FHandle, SW_HIDE);
}

bool TWinForm::Visible() const {
    return IsWindowVisible(FHandle) != FALSE;
}

std::string TWinForm::Caption() const {
    wchar_t text[512] = L"";
    GetWindowTextW(FHandle, text, static_cast<int>(std::size(text)));
    return Narrow(text);
}

void TWinForm::SetCaption(const std::string& Caption) {
    SetWindowTextW(FHandle, Wide(Caption).c_str());
}

std::string TWinForm::Text(std::string_view Name) const {
    const HWND control = Control(Name);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

void TWinForm::SetText(std::string_view Name, const std::string& Text) {
    SetWindowTextW(Control(Name), Wide(Text).c_str());
}

bool TWinForm::Checked(std::string_view Name) const {
    return SendMessageW(Control(Name), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWinForm::SetChecked(std::string_view Name, bool Checked) {
    SendMessageW(Control(Name), BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TWinForm::SetItems(std::string_view Name, std::span<const char* const> Items) {
    const HWND combo = Control(Name);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const char* item : Items)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
}

std::vector<std::string> TWinForm::Items(std::string_view Name) const {
    const HWND combo = Control(Name);
    std::vector<std::string> items;
    const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring item(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        item.resize(static_cast<std::size_t>(
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
        items.push_back(Narrow(item));
    }
    return items;
}

int TWinForm::ItemIndex(std::string_view Name) const {
    const auto index = SendMessageW(Control(Name), CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

void TWinForm::SetItemIndex(std::string_view Name, int Index) {
    SendMessageW(Control(Name), CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
}

SYSTEMTIME TWinForm::Moment(std::string_view Name) const {
    SYSTEMTIME moment{};
    SendMessageW(Control(Name), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&moment));
    return moment;
}

void TWinForm::SetMoment(std::string_view Name, const SYSTEMTIME& Moment) {
    SendMessageW(Control(Name), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&Moment));
}

bool TWinForm::Enabled(std::string_view Name) const {
    return IsWindowEnabled(Control(Name)) != FALSE;
}

void TWinForm::Focus(std::string_view Name) {
    const HWND control = Control(Name);
    FFocusName = std::string(Name);
    if (Visible()) SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

std::string TWinForm::FocusedName() const {
    const HWND focus = GetFocus();
    for (std::size_t i = 0; i < FControls.size(); ++i)
        if (focus != nullptr && (focus == FControls[i] || IsChild(FControls[i], focus)))
            return FLayout.Controls[i].Name;
    return {};
}

void TWinForm::Click(std::string_view Name) {
    const HWND control = Control(Name);
    if (!IsWindowEnabled(control)) return;
    SendMessageW(control, BM_CLICK, 0, 0);
}

void TWinForm::PressKey(std::string_view Name, UINT Key) {
    Focus(Name);
    const HWND target = GetFocus();
    const auto time = static_cast<DWORD>(GetMessageTime());
    MSG down{target, WM_KEYDOWN, Key, 1, time, {}};
    ProcessWindowMessage(down);
    MSG up{target, WM_KEYUP, Key, static_cast<LPARAM>(0xC0000001), time, {}};
    ProcessWindowMessage(up);
    ProcessWaitingMessages();
}

void TWinForm::OnClick(std::string_view Name, std::function<void()> Handler) {
    const int index = IndexOf(Name);
    if (index < 0) throw std::logic_error(std::string(FLayout.Name) + " has no control " + std::string(Name));
    FHandlers[static_cast<std::size_t>(index)] = std::move(Handler);
}

void TWinForm::ShowReply(const TFormReply& Reply) {
    ShowBoxes(FHandle, Reply.Boxes);
    if (Reply.Close) Close(TModalResult::OK);
}

void TWinForm::SetShownHook(TShownHook Hook) {
    AssertMainThread();
    ShownHook() = std::move(Hook);
}

void TWinForm::Command(int Id, int Code) {
    int index = -1;
    if (Id == IDOK)
        index = IndexOf(FLayout.EnterButton);
    else if (Id == IDCANCEL)
        index = IndexOf(FLayout.CancelButton);
    else
        index = Id - FirstControlId;
    if (Id == IDCANCEL && index < 0) {  // Esc or the close box of a form without a cancel button
        Close(TModalResult::Cancel);
        return;
    }
    if (index < 0 || index >= static_cast<int>(FLayout.Controls.size()) || Code != BN_CLICKED) return;
    const TControlKind kind = FLayout.Controls[static_cast<std::size_t>(index)].Kind;
    if (kind != TControlKind::Button && kind != TControlKind::CheckBox) return;
    const auto handler = FHandlers.find(static_cast<std::size_t>(index));
    if (handler != FHandlers.end()) {
        const std::function<void()> run = handler->second;  // the handler may replace itself
        RunGuarded(FHandle, run);
    } else if (Id == IDCANCEL) {
        Close(TModalResult::Cancel);
    } else if (Id == IDOK) {
        Close(TModalResult::OK);
    }
}

INT_PTR TWinForm::HandleMessage(UINT Message, WPARAM WParam, LPARAM) {
    switch (Message) {
        case WM_COMMAND:
            Command(LOWORD(WParam), HIWORD(WParam));
            return TRUE;
        case WM_CLOSE:
            if (!FLayout.CancelButton.empty())
                Command(IDCANCEL, BN_CLICKED);
            else
                Close(TModalResult::Cancel);
            return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK TWinForm::DialogProc(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_INITDIALOG) {
        auto* form = reinterpret_cast<TWinForm*>(LParam);
        SetWindowLongPtrW(Dialog, DWLP_USER, LParam);
        form->FHandle = Dialog;
        form->Prepare();
        return FALSE;  // the focus is set as the form shows
    }
    auto* form = reinterpret_cast<TWinForm*>(GetWindowLongPtrW(Dialog, DWLP_USER));
    return form != nullptr ? form->HandleMessage(Message, WParam, LParam) : FALSE;
}

void ProcessWindowMessage(MSG& Message) {
    const HWND root = Message.hwnd != nullptr ? GetAncestor(Message.hwnd, GA_ROOT) : nullptr;
    const auto* form = root != nullptr ? static_cast<const TWinForm*>(GetPropW(root, FormProperty)) : nullptr;
    if (form != nullptr) {
        if (form->Layout().EnterButton.empty() && IsEnterKey(Message)) return;
        if (IsDialogMessageW(root, &Message)) return;
    }
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
}

bool ProcessWaitingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        ProcessWindowMessage(message);
    }
    return true;
}
