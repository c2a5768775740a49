// The encoder host as a Windows service of the service control manager: install registers it, the
// manager runs this program with --service (ServiceMain below), uninstall stops and removes it.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/Os.h"
#include "base/PathText.h"
#include "encoderhost/Service.h"

namespace {

const wchar_t* const Name = L"KeybridgeEncoderHost";
const char* const NameText = "KeybridgeEncoderHost";
const wchar_t* const DisplayName = L"keybridge 发卡器主机";
const wchar_t* const Description =
    L"keybridge 的发卡器主机（encoder-host）：把本机发卡器库的调用经加密连接提供给持有同一密钥的 keybridge "
    L"和 "
    L"encbench";
// The manager's wait for the call under way at a stop, as the host's own limit for it.
constexpr DWORD StopWaitHint = 5000;
constexpr DWORD StartWaitHint = 10000;
constexpr auto UninstallStopLimit = std::chrono::seconds(10);

std::string Utf8(std::wstring_view Wide) {
    if (Wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), text.data(), size,
                            nullptr, nullptr);
    return text;
}

// The system's text for Code, and the code.
std::string ErrorText(DWORD Code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        Code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return (text.empty() ? std::string() : Utf8(text) + " ") + "(错误 " + std::to_string(Code) + ")";
}

// A line on standard error for a failure of the manager's call; says what an administrator must do where
// the reason is the lack of rights.
int Failed(const std::string& What, DWORD Code) {
    std::cerr << "encoder-host: " << What << ": " << ErrorText(Code) << "\n";
    if (Code == ERROR_ACCESS_DENIED)
        std::cerr << "encoder-host: 需要管理员权限：以管理员身份打开命令提示符再运行\n";
    return 1;
}

struct TCloseServiceHandle {
    void operator()(SC_HANDLE Handle) const { CloseServiceHandle(Handle); }
};
using TServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TCloseServiceHandle>;

// One argument of a command line, in double quotes, as Windows' C runtime (and CommandLineToArgvW) splits
// it again: the backslashes before the closing quote doubled, so that a folder such as "C:\" keeps its
// last backslash. An argument holding a double quote cannot be written so; the caller refuses it.
std::wstring Quoted(std::wstring_view Argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : Argument) {
        backslashes = c == L'\\' ? backslashes + 1 : 0;
        quoted += c;
    }
    quoted.append(backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

// The service's run, shared by ServiceMain's thread and the manager's control calls (on the dispatcher's
// thread, the main thread): the status behind its mutex.
struct TServiceRun {
    THostOptions Options;
    int ExitCode = 0;
    std::mutex Mutex;
    SERVICE_STATUS_HANDLE Handle = nullptr;
    SERVICE_STATUS Status{};
};
TServiceRun* Run = nullptr;

void Report(DWORD State, DWORD WaitHint, int ExitCode = 0) {
    std::lock_guard lock(Run->Mutex);
    SERVICE_STATUS& status = Run->Status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = State;
    status.dwControlsAccepted = State == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = ExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(ExitCode);
    status.dwCheckPoint =
        State == SERVICE_START_PENDING || State == SERVICE_STOP_PENDING ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = WaitHint;
    SetServiceStatus(Run->Handle, &status);
}

DWORD WINAPI Control(DWORD Code, DWORD, void*, void*) {
    switch (Code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // The host answers the call under way (within its 5 s), then RunHost returns and ServiceMain
            // reports the stop.
            Report(SERVICE_STOP_PENDING, StopWaitHint);
            Os::RequestStop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    Run->Handle = RegisterServiceCtrlHandlerExW(Name, Control, nullptr);
    if (!Run->Handle) {
        Run->ExitCode = 1;
        return;
    }
    Report(SERVICE_START_PENDING, StartWaitHint);
    int code = 1;
    try {
        code = RunHost(Run->Options, [] { Report(SERVICE_RUNNING, 0); });
    } catch (const std::exception& e) {  // the host's start failed past its status lines: the manager says so
        std::cerr << "encoder-host: " << e.what() << "\n";
    }
    Run->ExitCode = code;
    Report(SERVICE_STOPPED, 0, code);
}

}  // namespace

TServiceUsage ServiceUsage() {
    return {
        "       encoder-host install --home DIR [--port N] [--key FILE]\n"
        "       encoder-host uninstall\n",
        "Ctrl+C stops the host after the call under way has been answered.\n"
        "\n"
        "install (as an administrator) registers the Windows service KeybridgeEncoderHost, which starts at\n"
        "boot and runs as LocalSystem without a logged-in user: this program with --service and the options\n"
        "given (--service is for the service manager only). It checks them as --check does first.\n"
        "Start it with 'sc start KeybridgeEncoderHost' (or 'net start'); a stop answers the call under way\n"
        "first. uninstall stops the service (waiting at most 10 s) and removes it.\n"};
}

std::optional<std::string> ServiceCommandsRefused() {
    return std::nullopt;
}

int InstallService(const THostOptions& Options) {
    std::error_code error;
    const std::wstring program = Os::ProgramFile(error).wstring();
    if (error || program.empty()) {
        std::cerr << "encoder-host: 无法确定本程序的路径: " << error.message() << "\n";
        return 1;
    }
    std::vector<std::wstring> arguments = {L"--service", L"--home", Options.Home.wstring()};
    if (Options.Port) arguments.insert(arguments.end(), {L"--port", std::to_wstring(*Options.Port)});
    if (Options.Key) arguments.insert(arguments.end(), {L"--key", PathFromUtf8(*Options.Key).wstring()});
    std::wstring commandLine = Quoted(program);
    for (const std::wstring& argument : arguments) {
        if (argument.find(L'"') != std::wstring::npos) {
            std::cerr << "encoder-host: 服务的命令行写不下含双引号的名字: " << Utf8(argument)
                      << "；换一个没有双引号的文件夹或文件名\n";
            return 2;
        }
        commandLine += L" " + Quoted(argument);
    }

    // What the service would say at its start, said now, before anything is registered.
    if (CheckHost(Options) != 0) {
        std::cerr
            << "encoder-host: 服务没有安装：先解决上面的问题（encoder-host --home DIR --check 再看一遍）\n";
        return 1;
    }

    const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return Failed("无法打开服务管理器", GetLastError());
    const TServiceHandle service(CreateServiceW(manager.get(), Name, DisplayName, SERVICE_ALL_ACCESS,
                                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                                SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                                nullptr, nullptr /* LocalSystem */, nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS || error == ERROR_DUPLICATE_SERVICE_NAME ||
            error == ERROR_SERVICE_MARKED_FOR_DELETE) {
            std::cerr << "encoder-host: 服务 " << NameText
                      << " 已经安装（或正在删除）；要换目录、端口或密钥，先 encoder-host uninstall\n";
            return 1;
        }
        return Failed("无法安装服务 " + std::string(NameText), error);
    }

    std::cout << "已安装服务 " << NameText << "（" << Utf8(DisplayName)
              << "）：开机自动启动，以 LocalSystem 运行，不需要用户登录。\n"
              << "命令行: " << Utf8(commandLine) << "\n";
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(Description)};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description))
        std::cerr << "encoder-host: 没能写入服务的说明: " << ErrorText(GetLastError()) << "\n";
    // A host that fails (or stops with an error) is started again: after 5 s twice, then after a minute;
    // the count starts again after a day without failure.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{24 * 60 * 60, nullptr, nullptr, 3, actions};
    SERVICE_FAILURE_ACTIONS_FLAG onErrorExit{TRUE};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        std::cerr << "encoder-host: 没能设定出错后自动重新启动: " << ErrorText(GetLastError()) << "\n";
    else if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit))
        std::cerr << "encoder-host: 出错退出后不会自动重新启动（只在崩溃后）: " << ErrorText(GetLastError())
                  << "\n";
    else
        std::cout << "出错停止后自动重新启动（5 秒后）。\n";
    std::cout << "启动它: sc start " << NameText << "（或 net start " << NameText << "）；停止: sc stop "
              << NameText << "；删除: encoder-host uninstall\n";
    return 0;
}

int UninstallService() {
    const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return Failed("无法打开服务管理器", GetLastError());
    const TServiceHandle service(
        OpenServiceW(manager.get(), Name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::cerr << "encoder-host: 服务 " << NameText << " 没有安装\n";
            return 1;
        }
        return Failed("无法打开服务 " + std::string(NameText), error);
    }

    // A service that is starting takes no stop yet: asked again once it runs.
    SERVICE_STATUS status{};
    const auto deadline = std::chrono::steady_clock::now() + UninstallStopLimit;
    bool running = false;
    while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        running = true;
        if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED)
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (running && status.dwCurrentState == SERVICE_STOPPED)
        std::cout << "服务 " << NameText << " 已经停止。\n";
    else if (running)
        std::cerr << "encoder-host: 服务 " << NameText << " 没有在 10 秒内停止；它停止后才会被删除\n";

    if (!DeleteService(service.get())) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE)
            return Failed("无法删除服务 " + std::string(NameText), error);
    }
    std::cout << "已删除服务 " << NameText << "。\n";
    return 0;
}

int RunService(const THostOptions& Options) {
    static TServiceRun run;
    run.Options = Options;
    Run = &run;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(Name), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::cerr << "encoder-host: --service 只能由服务管理器启动（sc start " << NameText
                      << "）；在控制台中运行时不加 --service\n";
            return 2;
        }
        return Failed("无法连接服务管理器", error);
    }
    return run.ExitCode;
}
