#include "win/WinApplication.h"

#include <commctrl.h>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "win/MessageBoxes.h"
#include "win/StatusLine.h"

namespace {

constexpr UINT RunJobsMessage = WM_APP + 1;
constexpr const wchar_t* JobWindowClass = L"KeybridgeJobWindow";

// The living application, for the other threads: read and cleared under its mutex.
std::mutex InstanceMutex;
TWinApplication* Instance = nullptr;

int ScreenDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

}  // namespace

TWinApplication::TWinApplication() {
    AssertMainThread();
    INITCOMMONCONTROLSEX controls{
        sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_DATE_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterStatusLineClass();

    WNDCLASSEXW job{};
    job.cbSize = sizeof(job);
    job.lpfnWndProc = JobWindowProc;
    job.hInstance = GetModuleHandleW(nullptr);
    job.lpszClassName = JobWindowClass;
    RegisterClassExW(&job);  // fails harmlessly when a second application registers it again
    FJobWindow = CreateWindowExW(0, JobWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (FJobWindow == nullptr) throw std::runtime_error("cannot create the main thread's job window");

    LOGFONTW font{};
    font.lfHeight = -MulDiv(8, ScreenDpi(), 72);
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, L"MS Shell Dlg", LF_FACESIZE);
    FFont = CreateFontIndirectW(&font);

    const std::lock_guard<std::mutex> lock(InstanceMutex);
    if (Instance != nullptr) throw std::logic_error("a second TWinApplication");
    Instance = this;
}

TWinApplication::~TWinApplication() {
    AssertMainThread();
    {
        const std::lock_guard<std::mutex> lock(InstanceMutex);
        Instance = nullptr;
    }
    DestroyWindow(FJobWindow);
    DeleteObject(FFont);
}

HFONT TWinApplication::DialogFont() {
    AssertMainThread();
    return Instance != nullptr ? Instance->FFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void TWinApplication::RunOnMainThread(std::function<void()> Job) {
    if (OnMainThread()) {
        Job();
        return;
    }
    const std::lock_guard<std::mutex> lock(InstanceMutex);
    if (Instance == nullptr) return;
    {
        const TLock jobs(Instance->FMutex);
        Instance->FJobs.push_back(std::move(Job));
    }
    PostMessageW(Instance->FJobWindow, RunJobsMessage, 0, 0);
}

void TWinApplication::Quit() {
    RunOnMainThread([] { PostQuitMessage(0); });
}

void TWinApplication::RunJobs() {
    std::deque<std::function<void()>> jobs;
    {
        const TLock lock(FMutex);
        jobs.swap(FJobs);
    }
    // No exception crosses the system's window procedure.
    for (auto& job : jobs) RunGuarded(nullptr, job);
}

LRESULT CALLBACK TWinApplication::JobWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == RunJobsMessage && Instance != nullptr) {
        Instance->RunJobs();
        return 0;
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

void LeaveOwnConsole() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

int ScalePixels(int Pixels) {
    static const int dpi = ScreenDpi();
    return MulDiv(Pixels, dpi, 96);
}
