// drive-window: drives the window of another program as an operator would, for the end-to-end test of
// keybridge.exe's window (tests/windows/window_end_to_end.sh). Each command names a visible top-level
// window by its caption and waits for it for at most the given seconds; exits 0 when done, 1 otherwise:
//
//   drive-window wait CAPTION SECONDS              the window is there
//   drive-window menu CAPTION SECONDS KEYS         chooses an item of its menu by the underlined letters of
//                                                  the menu and the item ("tt": 工具(&T), 测试(&T)), typed
//                                                  as an operator types them (another process's menu
//                                                  cannot be read under Wine)
//   drive-window click CAPTION SECONDS BUTTON      clicks its button with that caption
//   drive-window type CAPTION SECONDS TEXT         types TEXT into its first edit box
//   drive-window lines CAPTION SECONDS CLASS       prints the text of each of its controls of that class
//   drive-window close CAPTION SECONDS             its close box

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "win/WinText.h"

namespace {

struct TSearch {
    std::wstring Caption;
    HWND Found = nullptr;
};

BOOL CALLBACK FindTopLevel(HWND Window, LPARAM Context) {
    auto& search = *reinterpret_cast<TSearch*>(Context);
    wchar_t text[256] = L"";
    GetWindowTextW(Window, text, 256);
    if (IsWindowVisible(Window) && search.Caption == text) {
        search.Found = Window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitFor(const std::wstring& Caption, int Seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (true) {
        TSearch search{Caption};
        EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
        if (search.Found != nullptr) return search.Found;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<HWND> Children(HWND Window, const wchar_t* Class) {
    std::vector<HWND> children;
    for (HWND child = FindWindowExW(Window, nullptr, Class, nullptr); child != nullptr;
         child = FindWindowExW(Window, child, Class, nullptr))
        children.push_back(child);
    return children;
}

std::wstring TextOf(HWND Window) {
    wchar_t text[1024] = L"";
    SendMessageTimeoutW(Window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 10000,
                        nullptr);
    return text;
}

void Press(WORD Key, bool Alt) {
    std::vector<INPUT> inputs;
    const auto key = [&](WORD Code, bool Up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = Code;
        input.ki.dwFlags = Up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (Alt) key(VK_MENU, false);
    key(Key, false);
    key(Key, true);
    if (Alt) key(VK_MENU, true);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the menu opens in the other process
}

bool ChooseMenuItem(HWND Window, const std::wstring& Keys) {
    SetForegroundWindow(Window);
    for (std::size_t i = 0; i < Keys.size(); ++i) Press(static_cast<WORD>(towupper(Keys[i])), i == 0);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "Usage: drive-window wait|menu|click|type|lines|close CAPTION SECONDS [ARGUMENT]\n");
        return 2;
    }
    const std::wstring command = argv[1], argument = argc > 4 ? argv[4] : L"";
    const HWND window = WaitFor(argv[2], _wtoi(argv[3]));
    if (window == nullptr) {
        std::fprintf(stderr, "drive-window: no window '%s'\n", Narrow(argv[2]).c_str());
        return 1;
    }
    if (command == L"wait") return 0;
    if (command == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (command == L"menu") return ChooseMenuItem(window, argument) ? 0 : 1;
    if (command == L"click") {
        for (HWND button : Children(window, L"Button"))
            if (TextOf(button) == argument) {
                SetForegroundWindow(window);
                SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 60000, nullptr);
                return 0;
            }
        return 1;
    }
    if (command == L"type") {
        const std::vector<HWND> edits = Children(window, L"Edit");
        return !edits.empty() &&
                       SendMessageW(edits.front(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argument.c_str()))
                   ? 0
                   : 1;
    }
    if (command == L"lines") {
        for (HWND line : Children(window, argument.c_str()))
            std::printf("%s\n", Narrow(TextOf(line)).c_str());
        return 0;
    }
    return 2;
}
