// render_windows_screens DIR: renders the native main window (on a good home and on a broken one), every
// dialog and encbench's window to BMP files in DIR, as the screen shows them, over temporary homes.
// scripts/render-windows-screens.sh runs it under Wine on a virtual X display with the Chinese fonts and
// makes the pictures docs/*-windows.png of them.

#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/PathText.h"
#include "doorlock/IcDoorlockUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "doorlock/win/DoorlockTestFormUnit.h"
#include "doorlock/win/OptionFormUnit.h"
#include "encbench/win/Unit1.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"
#include "host/win/AboutFormUnit.h"
#include "host/win/ChangePasswordFormUnit.h"
#include "host/win/CheckPasswordFormUnit.h"
#include "host/win/MainFormUnit.h"
#include "tests/win/WinFormHome.h"
#include "win/WinApplication.h"

namespace fs = std::filesystem;

namespace {

// Lets the display catch up with what the windows drew: their messages handled for a moment.
void Settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
        ProcessWaitingMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// The window as the screen shows it, frame and all, as a 24-bit BMP file.
bool Save(HWND Window, const fs::path& File) {
    RedrawWindow(Window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Settle();
    RECT rect{};
    GetWindowRect(Window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file keeps its rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = (DWORD(width) * 3 + 3) & ~3u;
    BITMAPFILEHEADER head{};
    head.bfType = 0x4d42;
    head.bfOffBits = sizeof(head) + sizeof(info.bmiHeader);
    head.bfSize = head.bfOffBits + stride * DWORD(height);
    FILE* file = _wfopen(File.c_str(), L"wb");
    bool written = file != nullptr && fwrite(&head, sizeof(head), 1, file) == 1 &&
                   fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, file) == 1 &&
                   fwrite(bits, stride * DWORD(height), 1, file) == 1;
    if (file != nullptr) written = fclose(file) == 0 && written;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    std::printf("%s%s\n", PathToUtf8(File).c_str(), written ? "" : ": cannot be written");
    return written;
}

// A home as a desk has it after a card was served; the temporary folder's names stay out of the picture.
bool RenderGoodHome(const fs::path& Folder) {
    TWinFormHome home;
    Option->AppPath = "C:\\Lockdesk";
    ClearStatusReport();
    ReportStatus(TStatusPart::Device, "门锁发卡器: 库 ICDLL.dll，端口 COM1，已打开");
    ReportStatus(TStatusPart::Database, "记录库: sqlite3 C:\\keybridge\\Client.mdb，已连接");
    NoteLastOperation("房间(15)发卡成功，卡号 20152403151420", true);
    TMainForm mainForm;
    mainForm.Show();
    bool saved = Save(mainForm.Handle(), Folder / "main-window-windows.bmp");
    const std::pair<std::function<std::unique_ptr<TWinForm>()>, const char*> dialogs[] = {
        {[&] { return std::make_unique<TCheckPasswordForm>(mainForm.Handle()); }, "password-prompt-windows"},
        {[&] { return std::make_unique<TChangePasswordForm>(mainForm.Handle()); }, "change-password-windows"},
        {[] { return std::make_unique<TAboutForm>(); }, "about-windows"},
        {[] { return std::make_unique<TOptionForm>(); }, "options-windows"},
    };
    for (const auto& [make, name] : dialogs) {
        const std::unique_ptr<TWinForm> dialog = make();
        dialog->Show();
        saved = Save(dialog->Handle(), Folder / (std::string(name) + ".bmp")) && saved;
    }
    TDoorlockTestForm test;
    test.Show();
    test.Click("WriteCardBtn");  // its outcome in the status line
    saved = Save(test.Handle(), Folder / "doorlock-test-windows.bmp") && saved;
    return saved;
}

// A home whose encoder folder is no lock system, whose record store is missing while its settings keep
// records, and whose port another program holds: the status bar shows each problem as start-up found it.
bool RenderBrokenHome(const fs::path& Folder) {
    TWinFormHome home("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    fs::remove(home.EncoderDir() / TEncoderFolder::SettingsFileName);
    Option->AppPath = "C:\\Lockdesk";
    ClearStatusReport();
    TIcDoorlock device;
    device.Open();
    ReportStatus(TStatusPart::Device, device.StatusText(), !device.Opened());
    const TTempDir withoutStore;
    CheckDoorlockRecordStore(withoutStore.Path());
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    listen(holder, 1);
    int size = sizeof(address);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    SysOption->ListenPort = ntohs(address.sin_port);
    bool saved = false;
    {
        TMainForm mainForm;
        mainForm.Show();
        saved = Save(mainForm.Handle(), Folder / "main-window-broken-windows.bmp");
    }
    closesocket(holder);
    WSACleanup();
    return saved;
}

// encbench as it opens without info.ini and has opened the port of the working folder's virtual encoder.
bool RenderEncbench(const fs::path& Folder) {
    const TTempDir work;
    const fs::path start = fs::current_path();
    fs::current_path(work.Path());
    TEncoderFolder::Init(work.Path());  // the folder .\ of the default settings
    TMessageRecorder boxes;
    bool saved = false;
    {
        TForm1 form;
        form.Show();
        form.Click("BOpenPort");
        saved = Save(form.Handle(), Folder / "encbench-windows.bmp");
        form.Click("BClossPort");
    }
    fs::current_path(start);
    return saved;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: render_windows_screens DIR\n");
        return 2;
    }
    const fs::path folder = fs::absolute(argv[1]);
    fs::create_directories(folder);
    const TWinApplication application;
    bool saved = RenderGoodHome(folder);
    saved = RenderBrokenHome(folder) && saved;
    saved = RenderEncbench(folder) && saved;
    return saved ? 0 : 1;
}
