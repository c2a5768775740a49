#include "host/win/MainFormUnit.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "base/ThreadRules.h"
#include "host/InterfaceKind.h"
#include "host/ProcessState.h"
#include "host/WindowStatus.h"
#include "host/win/AboutFormUnit.h"
#include "host/win/AppImages.h"
#include "host/win/ChangePasswordFormUnit.h"
#include "host/win/CheckPasswordFormUnit.h"
#include "host/win/InterfaceKindWindow.h"
#include "win/MessageBoxes.h"
#include "win/StatusLine.h"
#include "win/WinApplication.h"
#include "win/WinForm.h"
#include "win/WinText.h"

TMainForm* MainForm = nullptr;

namespace {

constexpr const wchar_t* WindowClass = L"KeybridgeMainForm";
const int ClientWidth = 857;
const int ClientHeight = 442;  // below the menu bar
const int ToolBarHeight = 25;
const int StatusBarHeight = 21;
// How often the status bar looks at the status again: problems that can resolve come and go meanwhile.
const UINT StatusRefreshMs = 1000;
const UINT_PTR StatusTimer = 1;
const UINT_PTR RetryTimer = 2;

// The command of an action, for its menu item and its tool button alike.
WORD CommandOf(TMainAction Action) {
    return static_cast<WORD>(100 + static_cast<int>(Action));
}

std::optional<TMainAction> ActionOf(WORD Command) {
    for (const TMainActionRow& row : MainActions())
        if (CommandOf(row.Action) == Command) return row.Action;
    return std::nullopt;
}

void RegisterWindowClass(WNDPROC Procedure) {
    WNDCLASSEXW window{};
    window.cbSize = sizeof(window);
    window.lpfnWndProc = Procedure;
    window.hInstance = GetModuleHandleW(nullptr);
    window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    window.lpszClassName = WindowClass;
    RegisterClassExW(&window);  // once; a second form finds it registered
}

HICON ProgramIcon(int Size) {
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), Wide(ProgramIconName).c_str(), IMAGE_ICON, Size, Size, 0));
}

HWND Child(HWND Parent, const wchar_t* Class, DWORD Style, DWORD ExStyle = 0) {
    const HWND child = CreateWindowExW(ExStyle, Class, L"", WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, Parent,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    if (child == nullptr) throw std::runtime_error("cannot create a control of the main window");
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(TWinApplication::DialogFont()), FALSE);
    return child;
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace

TMainForm::TMainForm(std::chrono::milliseconds PortRetryInterval)
    : FAlive(std::make_shared<TMainForm*>(this)), FLogic(*this, *this, PortRetryInterval) {
    AssertMainThread();
    RegisterWindowClass(WindowProc);
    FHandle = CreateWindowExW(0, WindowClass, L"岚帆tavo公安接口", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (FHandle == nullptr)
        throw std::runtime_error("cannot create the main window: error " + std::to_string(GetLastError()));
    MainForm = this;
    FBigIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
    FSmallIcon = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
    SendMessageW(FHandle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FBigIcon));
    SendMessageW(FHandle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FSmallIcon));
    CreateControls();

    // The client area below the menu, centred on the screen.
    RECT frame{0, 0, ScalePixels(ClientWidth), ScalePixels(ClientHeight)};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, TRUE, 0);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowPos(FHandle, nullptr, std::max<int>(work.left, (work.left + work.right - width) / 2),
                 std::max<int>(work.top, (work.top + work.bottom - height) / 2), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetTimer(FHandle, StatusTimer, StatusRefreshMs, nullptr);

    FormCreate();
    ShowStatus();
}

TMainForm::~TMainForm() {
    AssertMainThread();
    FLogic.FormDestroy();
    *FAlive = nullptr;
    MainForm = nullptr;
    DestroyWindow(FHandle);
    ImageList_Destroy(FImages);
    DestroyIcon(FBigIcon);
    DestroyIcon(FSmallIcon);
}

void TMainForm::CreateControls() {
    // The menus and the tool bar as the logic lists them.
    const HMENU menuBar = CreateMenu();
    for (const TMainMenuRow& row : MainMenu()) {
        const HMENU menu = CreatePopupMenu();
        for (const TMainItemRow& item : row.Items) {
            if (item.Action)
                AppendMenuW(menu, MF_STRING, CommandOf(*item.Action),
                            Wide(MainActionRow(*item.Action).Caption).c_str());
            else
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        }
        AppendMenuW(menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(menu), Wide(row.Caption).c_str());
    }
    SetMenu(FHandle, menuBar);

    FToolBar = Child(FHandle, TOOLBARCLASSNAMEW,
                     TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN);
    SendMessageW(FToolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    const int imageSize = ScalePixels(16);
    FImages = ImageList_Create(imageSize, imageSize, ILC_COLOR32 | ILC_MASK, int(ActionImageNames.size()), 0);
    for (const char* name : ActionImageNames) {
        const auto icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), Wide(name).c_str(), IMAGE_ICON, imageSize, imageSize, 0));
        ImageList_AddIcon(FImages, icon);
        DestroyIcon(icon);
    }
    SendMessageW(FToolBar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(FImages));
    std::vector<TBBUTTON> buttons;
    for (const TMainItemRow& item : MainToolBar()) {
        TBBUTTON button{};
        if (item.Action) {
            button.iBitmap = MainActionRow(*item.Action).ImageIndex;
            button.idCommand = CommandOf(*item.Action);
            button.fsState = TBSTATE_ENABLED;
            button.fsStyle = BTNS_BUTTON;
        } else {
            button.fsStyle = BTNS_SEP;
        }
        buttons.push_back(button);
    }
    SendMessageW(FToolBar, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));

    FMemo = Child(FHandle, L"Edit", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE);
    SendMessageW(FMemo, EM_SETLIMITTEXT, 0, 0);  // as much as the system allows
    FStatusBar =
        Child(FHandle, STATUSCLASSNAMEW, WS_CLIPCHILDREN | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER);
    FProblemLabel = Child(FStatusBar, StatusLineClass, 0);
    ShowStatusLineAsProblem(FProblemLabel, true);
    ShowWindow(FProblemLabel, SW_HIDE);
    FInfoLabel = Child(FStatusBar, StatusLineClass, 0);
    FLastOperationLabel = Child(FStatusBar, StatusLineClass, 0);
    ShowWindow(FLastOperationLabel, SW_HIDE);
}

void TMainForm::FormCreate() {
    const std::vector<TFormMessage> boxes = FLogic.FormCreate();
    // Tries again while the error box is open, too.
    if (const auto interval = FLogic.PortRetry()) {
        SetTimer(FHandle, RetryTimer, static_cast<UINT>(interval->count()), nullptr);
        FRetrying = true;
    }
    if (!boxes.empty()) {
        ShowStatus();
        ShowBoxes(FHandle, boxes);
    }
}

void TMainForm::Show() {
    AssertMainThread();
    ShowWindow(FHandle, SW_SHOW);
    SetForegroundWindow(FHandle);
    UpdateWindow(FHandle);
}

void TMainForm::ShowModal() {
    Show();
    while (!FClosed) {
        MSG message;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) break;  // the program is asked to stop: no password, the system stops it
        ProcessWindowMessage(message);
    }
    ShowWindow(FHandle, SW_HIDE);
}

void TMainForm::Layout() {
    RECT client{};
    GetClientRect(FHandle, &client);
    const int width = client.right, height = client.bottom;
    const bool problems = IsWindowVisible(FProblemLabel) != FALSE;
    const int lines = problems ? static_cast<int>(StatusLineShown(FProblemLabel).size()) : 0;
    const int problemHeight = StatusLineHeight(FProblemLabel, lines);
    const int lineHeight = StatusLineHeight(FInfoLabel, 1);
    const int statusHeight = std::max(ScalePixels(StatusBarHeight), problemHeight + lineHeight + 4);
    const int toolBarHeight = ScalePixels(ToolBarHeight);
    MoveWindow(FToolBar, 0, 0, width, toolBarHeight, TRUE);
    MoveWindow(FMemo, 0, toolBarHeight, width, std::max(0, height - toolBarHeight - statusHeight), TRUE);
    MoveWindow(FStatusBar, 0, height - statusHeight, width, statusHeight, TRUE);
    // The last request is shown whole, what works in the room left.
    const int margin = 4, spacing = ScalePixels(12), inner = width - 2 * margin;
    const int top = (statusHeight - problemHeight - lineHeight) / 2;
    MoveWindow(FProblemLabel, margin, top, inner, problemHeight, TRUE);
    int last = 0;
    if (IsWindowVisible(FLastOperationLabel))
        last = std::min(StatusLineTextWidth(FLastOperationLabel) + 2, inner);
    const int info = std::max(0, inner - last - (last > 0 ? spacing : 0));
    MoveWindow(FInfoLabel, margin, top + problemHeight, info, lineHeight, TRUE);
    MoveWindow(FLastOperationLabel, margin + inner - last, top + problemHeight, last, lineHeight, TRUE);
}

void TMainForm::ShowStatus() {
    AssertMainThread();
    const TWindowStatus status = CurrentWindowStatus();
    SetStatusLineText(FProblemLabel, Joined(status.ProblemLines), status.AllProblems);
    ShowWindow(FProblemLabel, status.ProblemLines.empty() ? SW_HIDE : SW_SHOWNA);
    SetStatusLineText(FInfoLabel, status.Working);
    SetStatusLineText(FLastOperationLabel, status.LastOperation);
    ShowStatusLineAsProblem(FLastOperationLabel, status.LastOperationFailed);
    ShowWindow(FLastOperationLabel, status.LastOperation.empty() ? SW_HIDE : SW_SHOWNA);
    Layout();
}

void TMainForm::RetryPort() {
    AssertMainThread();
    if (FLogic.RetryPort()) {
        KillTimer(FHandle, RetryTimer);
        FRetrying = false;
    }
    ShowStatus();
}

void TMainForm::AppendStatusLine(const std::string& Line) {
    TWinApplication::RunOnMainThread([alive = std::weak_ptr<TMainForm*>(FAlive), Line] {
        if (const auto form = alive.lock(); form && *form != nullptr) (*form)->Append(Line);
    });
}

void TMainForm::Append(const std::string& Line) {
    AssertMainThread();
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(FMemo));
    const std::wstring text = (end == 0 ? L"" : L"\r\n") + Wide(Line);
    SendMessageW(FMemo, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(FMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

std::vector<std::string> TMainForm::MemoLines() const {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(FMemo)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(FMemo, text.data(), static_cast<int>(text.size()))));
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.push_back(Narrow(text.substr(start, end - start)));
    lines.push_back(Narrow(text.substr(start)));
    return lines;
}

std::string TMainForm::Caption() const {
    wchar_t text[256] = L"";
    GetWindowTextW(FHandle, text, 256);
    return Narrow(text);
}

HWND TMainForm::Control(std::string_view Name) const {
    const std::pair<std::string_view, HWND> controls[] = {
        {"ToolBar", FToolBar},     {"InfoMemo", FMemo},
        {"StatusBar", FStatusBar}, {"ProblemLabel", FProblemLabel},
        {"InfoLabel", FInfoLabel}, {"LastOperationLabel", FLastOperationLabel}};
    for (const auto& [name, control] : controls)
        if (name == Name) return control;
    throw std::logic_error("the main window has no control " + std::string(Name));
}

void TMainForm::ChooseMenuItem(std::string_view Name) {
    for (const TMainMenuRow& menu : MainMenu())
        for (const TMainItemRow& item : menu.Items)
            if (item.Action && Name == item.Name) {
                SendMessageW(FHandle, WM_COMMAND, MAKEWPARAM(CommandOf(*item.Action), 0), 0);
                return;
            }
    throw std::logic_error("the main menu has no item " + std::string(Name));
}

void TMainForm::ClickToolButton(std::string_view Name) {
    const std::span<const TMainItemRow> items = MainToolBar();
    const auto item =
        std::find_if(items.begin(), items.end(), [&](const TMainItemRow& Row) { return Name == Row.Name; });
    if (item == items.end() || !item->Action)
        throw std::logic_error("the tool bar has no button " + std::string(Name));
    RECT button{};
    SendMessageW(FToolBar, TB_GETITEMRECT, static_cast<WPARAM>(item - items.begin()),
                 reinterpret_cast<LPARAM>(&button));
    const LPARAM centre = MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    SendMessageW(FToolBar, WM_MOUSEMOVE, 0, centre);
    SendMessageW(FToolBar, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    SendMessageW(FToolBar, WM_LBUTTONUP, 0, centre);
    ProcessWaitingMessages();
}

std::vector<std::string> TMainForm::MenuCaptions(std::string_view Menu) const {
    const HMENU bar = GetMenu(FHandle);
    HMENU menu = Menu == "MainMenu" ? bar : nullptr;
    const std::span<const TMainMenuRow> menus = MainMenu();
    for (std::size_t i = 0; i < menus.size(); ++i)
        if (Menu == menus[i].Name) menu = GetSubMenu(bar, static_cast<int>(i));
    if (menu == nullptr) throw std::logic_error("the main window has no menu " + std::string(Menu));
    std::vector<std::string> captions;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = L"";
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        captions.push_back(Narrow(text));
    }
    return captions;
}

std::vector<TMainForm::TToolButton> TMainForm::ToolButtons() const {
    std::vector<TToolButton> buttons;
    const auto count = SendMessageW(FToolBar, TB_BUTTONCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        TBBUTTON button{};
        SendMessageW(FToolBar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
        if (button.fsStyle & BTNS_SEP)
            buttons.push_back({std::nullopt, -1});
        else
            buttons.push_back({ActionOf(static_cast<WORD>(button.idCommand)), button.iBitmap});
    }
    return buttons;
}

void TMainForm::FormCloseQuery() {
    if (!FLogic.FormCloseQuery()) return;
    FClosed = true;
}

LRESULT TMainForm::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
    switch (Message) {
        case WM_COMMAND:
            if (const auto action = ActionOf(LOWORD(WParam)); action && HIWORD(WParam) <= 1) {
                FLogic.Execute(*action);
                return 0;
            }
            break;
        case WM_NOTIFY: {
            auto* tip = reinterpret_cast<NMTBGETINFOTIPW*>(LParam);
            if (tip->hdr.hwndFrom == FToolBar && tip->hdr.code == TBN_GETINFOTIPW) {
                if (const auto action = ActionOf(static_cast<WORD>(tip->iItem)))
                    lstrcpynW(tip->pszText, Wide(MainActionRow(*action).Caption).c_str(), tip->cchTextMax);
                return 0;
            }
            break;
        }
        case WM_TIMER:
            if (WParam == StatusTimer) ShowStatus();
            if (WParam == RetryTimer) RetryPort();
            return 0;
        case WM_SIZE:
            Layout();
            return 0;
        case WM_CLOSE:  // the Exit action, the close box and the system menu's close
            FormCloseQuery();
            return 0;
    }
    return DefWindowProcW(FHandle, Message, WParam, LParam);
}

LRESULT CALLBACK TMainForm::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE) {
        auto* form = static_cast<TMainForm*>(reinterpret_cast<const CREATESTRUCTW*>(LParam)->lpCreateParams);
        form->FHandle = Window;
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    // Before the controls exist (and after the window has gone) the system's handling suffices.
    if (form == nullptr || form->FStatusBar == nullptr)
        return DefWindowProcW(Window, Message, WParam, LParam);
    // No exception crosses the system's window procedure.
    try {
        return form->HandleMessage(Message, WParam, LParam);
    } catch (const std::exception& e) {
        ShowErrorBox(Window, e.what());
        return 0;
    }
}

void TMainForm::SetTitle(const std::string& Title) {
    SetApplicationTitle(Title);
    SetWindowTextW(FHandle, Wide(Title).c_str());
}

bool TMainForm::AskAdminPassword() {
    return ::AskAdminPassword(FHandle);
}

void TMainForm::ShowChangePasswordForm() {
    ::ShowChangePasswordForm(FHandle);
}

void TMainForm::ShowAboutForm() {
    ::ShowAboutForm();
}

void TMainForm::ShowTestForm() {
    const TInterfaceKindWindow* kind = FindInterfaceKindWindow(InterfaceKind);
    if (kind != nullptr && kind->ShowTestForm != nullptr) kind->ShowTestForm(FHandle);
}

void TMainForm::ShowMessage(const TFormMessage& Box) {
    // While the window goes (a stop that failed) the box has no owner.
    ShowMessageBox(IsWindowVisible(FHandle) ? FHandle : nullptr, Box);
}

void TMainForm::RequestClose() {
    SendMessageW(FHandle, WM_CLOSE, 0, 0);
}
