#include "win/StatusLine.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "win/WinText.h"

namespace {

constexpr COLORREF ProblemColour = RGB(0xb0, 0x00, 0x00);
constexpr std::wstring_view Ellipsis = L"\u2026";

struct TLineState {
    std::wstring Text;
    std::wstring ToolTip;
    bool Problem = false;
    HFONT Font = nullptr;
    HWND Tip = nullptr;
};

TLineState* StateOf(HWND Line) {
    return reinterpret_cast<TLineState*>(GetWindowLongPtrW(Line, GWLP_USERDATA));
}

TLineState& CheckedState(HWND Line) {
    TLineState* state = StateOf(Line);
    if (state == nullptr) throw std::logic_error("not a status line");
    return *state;
}

std::vector<std::wstring> SplitLines(const std::wstring& Text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = Text.find(L'\n', start);
        lines.push_back(Text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return lines;
        start = end + 1;
    }
}

// Line as it fits Width in the font selected into Dc: whole, or cut where "…" still fits after it.
std::wstring Elide(HDC Dc, const std::wstring& Line, int Width) {
    SIZE size{};
    GetTextExtentPoint32W(Dc, Line.c_str(), static_cast<int>(Line.size()), &size);
    if (size.cx <= Width) return Line;
    SIZE dots{};
    GetTextExtentPoint32W(Dc, Ellipsis.data(), static_cast<int>(Ellipsis.size()), &dots);
    int fit = 0;
    GetTextExtentExPointW(Dc, Line.c_str(), static_cast<int>(Line.size()), Width - dots.cx, &fit, nullptr,
                          &size);
    if (fit > 0 && IS_HIGH_SURROGATE(Line[static_cast<std::size_t>(fit) - 1])) --fit;
    return Line.substr(0, static_cast<std::size_t>(fit > 0 ? fit : 0)) + std::wstring(Ellipsis);
}

// The lines at the control's width, with its font selected into a DC of its own.
std::vector<std::wstring> ShownLines(HWND Line, const TLineState& State) {
    RECT client{};
    GetClientRect(Line, &client);
    const HDC dc = GetDC(Line);
    const HGDIOBJ old = SelectObject(dc, State.Font ? State.Font : GetStockObject(DEFAULT_GUI_FONT));
    std::vector<std::wstring> lines;
    for (const std::wstring& line : SplitLines(State.Text)) lines.push_back(Elide(dc, line, client.right));
    SelectObject(dc, old);
    ReleaseDC(Line, dc);
    return lines;
}

int LineHeight(HWND Line, const TLineState& State) {
    const HDC dc = GetDC(Line);
    const HGDIOBJ old = SelectObject(dc, State.Font ? State.Font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(Line, dc);
    return metrics.tmHeight;
}

void UpdateToolTip(HWND Line, TLineState& State) {
    if (State.Tip == nullptr) return;
    std::wstring text = State.ToolTip.empty() ? State.Text : State.ToolTip;
    // The tooltip breaks its lines at "\r\n".
    for (std::size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', at + 2))
        text.insert(at, 1, L'\r');
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = GetParent(Line);
    tool.uId = reinterpret_cast<UINT_PTR>(Line);
    tool.lpszText = text.data();
    SendMessageW(State.Tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Paint(HWND Line, TLineState& State) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(Line, &paint);
    RECT client{};
    GetClientRect(Line, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const HGDIOBJ old = SelectObject(dc, State.Font ? State.Font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, State.Problem ? ProblemColour : GetSysColor(COLOR_BTNTEXT));
    const int height = LineHeight(Line, State);
    int top = 0;
    for (const std::wstring& line : ShownLines(Line, State)) {
        TextOutW(dc, 0, top, line.c_str(), static_cast<int>(line.size()));
        top += height;
    }
    SelectObject(dc, old);
    EndPaint(Line, &paint);
}

LRESULT CALLBACK StatusLineProc(HWND Line, UINT Message, WPARAM WParam, LPARAM LParam) {
    TLineState* state = StateOf(Line);
    switch (Message) {
        case WM_NCCREATE: {
            auto owned = std::make_unique<TLineState>();
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(LParam);
            if (create->lpszName != nullptr && !IS_INTRESOURCE(create->lpszName))
                owned->Text = create->lpszName;
            SetWindowLongPtrW(Line, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned.release()));
            break;
        }
        case WM_CREATE: {
            state->Tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                         WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Line, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
            TTTOOLINFOW tool{};
            tool.cbSize = sizeof(tool);
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = GetParent(Line);
            tool.uId = reinterpret_cast<UINT_PTR>(Line);
            tool.lpszText = const_cast<wchar_t*>(L"");
            SendMessageW(state->Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
            SendMessageW(state->Tip, TTM_SETMAXTIPWIDTH, 0, 800);
            UpdateToolTip(Line, *state);
            return 0;
        }
        case WM_NCDESTROY:
            if (state != nullptr) {
                if (state->Tip != nullptr) DestroyWindow(state->Tip);
                delete state;
                SetWindowLongPtrW(Line, GWLP_USERDATA, 0);
            }
            break;
        case WM_SETFONT:
            state->Font = reinterpret_cast<HFONT>(WParam);
            if (LOWORD(LParam)) InvalidateRect(Line, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(state->Font);
        case WM_SETTEXT:
            state->Text = LParam != 0 ? reinterpret_cast<const wchar_t*>(LParam) : L"";
            UpdateToolTip(Line, *state);
            InvalidateRect(Line, nullptr, TRUE);
            return TRUE;
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(state->Text.size());
        case WM_GETTEXT: {
            if (WParam == 0) return 0;
            const std::size_t n = std::min<std::size_t>(state->Text.size(), WParam - 1);
            auto* buffer = reinterpret_cast<wchar_t*>(LParam);
            state->Text.copy(buffer, n);
            buffer[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        case WM_SIZE:
            InvalidateRect(Line, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return TRUE;  // painted whole in WM_PAINT
        case WM_PAINT:
            Paint(Line, *state);
            return 0;
    }
    return DefWindowProcW(Line, Message, WParam, LParam);
}

}  // namespace

void RegisterStatusLineClass() {
    WNDCLASSEXW line{};
    line.cbSize = sizeof(line);
    line.lpfnWndProc = StatusLineProc;
    line.hInstance = GetModuleHandleW(nullptr);
    line.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    line.lpszClassName = StatusLineClass;
    RegisterClassExW(&line);
}

void SetStatusLineText(HWND Line, const std::string& Text, const std::string& ToolTip) {
    TLineState& state = CheckedState(Line);
    state.ToolTip = Wide(ToolTip);
    SetWindowTextW(Line, Wide(Text).c_str());
}

void ShowStatusLineAsProblem(HWND Line, bool Problem) {
    TLineState& state = CheckedState(Line);
    if (state.Problem == Problem) return;
    state.Problem = Problem;
    InvalidateRect(Line, nullptr, TRUE);
}

std::string StatusLineText(HWND Line) {
    return Narrow(CheckedState(Line).Text);
}

std::string StatusLineToolTip(HWND Line) {
    TLineState& state = CheckedState(Line);
    wchar_t buffer[4096] = L"";
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = GetParent(Line);
    tool.uId = reinterpret_cast<UINT_PTR>(Line);
    tool.lpszText = buffer;
    SendMessageW(state.Tip, TTM_GETTEXTW, std::size(buffer), reinterpret_cast<LPARAM>(&tool));
    std::wstring text = buffer;
    std::erase(text, L'\r');
    return Narrow(text);
}

bool StatusLineIsProblem(HWND Line) {
    return CheckedState(Line).Problem;
}

std::vector<std::string> StatusLineShown(HWND Line) {
    std::vector<std::string> lines;
    for (const std::wstring& line : ShownLines(Line, CheckedState(Line))) lines.push_back(Narrow(line));
    return lines;
}

int StatusLineHeight(HWND Line, int Lines) {
    return LineHeight(Line, CheckedState(Line)) * Lines;
}

int StatusLineTextWidth(HWND Line) {
    const TLineState& state = CheckedState(Line);
    const HDC dc = GetDC(Line);
    const HGDIOBJ old = SelectObject(dc, state.Font ? state.Font : GetStockObject(DEFAULT_GUI_FONT));
    int width = 0;
    for (const std::wstring& line : SplitLines(state.Text)) {
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        width = std::max<int>(width, size.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(Line, dc);
    return width;
}
