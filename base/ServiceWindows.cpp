// Programs as Windows services of the service control manager: Install registers an instance's service,
// the manager runs the program with the arguments given (the program then calls Run, whose ServiceMain is
// below), Uninstall stops and removes it.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/Service.h"

namespace Service {

namespace {

// The manager's wait for the work under way at a stop (a call the program answers within its 5 s).
constexpr DWORD StopWaitHint = 5000;
constexpr DWORD StartWaitHint = 10000;
constexpr auto UninstallStopLimit = std::chrono::seconds(10);

std::wstring Wide(std::string_view Utf8) {
    if (Utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), text.data(), size);
    return text;
}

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

// The system's error Code worded for a person, and the code.
std::string ErrorText(DWORD Code) {
    return ::ErrorText(std::error_code(static_cast<int>(Code), std::system_category())) + "，错误代码 " +
           std::to_string(Code);
}

// A line on standard error for a failure of the manager's call; says what an administrator must do where
// the reason is the lack of rights.
int Failed(const TProgram& Program, const std::string& What, DWORD Code) {
    std::cerr << Program.Command << ": " << What << ": " << ErrorText(Code) << "\n";
    if (Code == ERROR_ACCESS_DENIED)
        std::cerr << Program.Command << ": 需要管理员权限：以管理员身份打开命令提示符再运行\n";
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

// An instance's display name and description carry its name.
std::wstring WithInstance(const std::string& Text, std::string_view Instance) {
    return Wide(Instance.empty() ? Text : Text + "（" + std::string(Instance) + "）");
}

// The service's run, shared by ServiceMain's thread and the manager's control calls (on the dispatcher's
// thread, the main thread): the status behind its mutex.
struct TServiceRun {
    std::wstring Name;
    const std::function<int(const std::function<void()>&)>* Serve = nullptr;
    std::string Command;
    int ExitCode = 0;
    std::mutex Mutex;
    SERVICE_STATUS_HANDLE Handle = nullptr;
    SERVICE_STATUS Status{};
};
TServiceRun* Current = nullptr;

void Report(DWORD State, DWORD WaitHint, int ExitCode = 0) {
    std::lock_guard lock(Current->Mutex);
    SERVICE_STATUS& status = Current->Status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = State;
    status.dwControlsAccepted = State == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = ExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(ExitCode);
    status.dwCheckPoint =
        State == SERVICE_START_PENDING || State == SERVICE_STOP_PENDING ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = WaitHint;
    SetServiceStatus(Current->Handle, &status);
}

DWORD WINAPI Control(DWORD Code, DWORD, void*, void*) {
    switch (Code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // The program finishes the work under way, then Serve returns and ServiceMain reports the stop.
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
    Current->Handle = RegisterServiceCtrlHandlerExW(Current->Name.c_str(), Control, nullptr);
    if (!Current->Handle) {
        Current->ExitCode = 1;
        return;
    }
    Report(SERVICE_START_PENDING, StartWaitHint);
    int code = 1;
    try {
        code = (*Current->Serve)([] { Report(SERVICE_RUNNING, 0); });
    } catch (
        const std::exception& e) {  // the start failed past the program's status lines: the manager says so
        std::cerr << Current->Command << ": " << e.what() << "\n";
    }
    Current->ExitCode = code;
    Report(SERVICE_STOPPED, 0, code);
}

}  // namespace

std::optional<std::string> CommandsRefused(const TProgram&) {
    return std::nullopt;
}

int Install(const TProgram& Program, std::string_view Instance,
            const std::vector<std::filesystem::path>& Arguments) {
    const std::string name = ServiceName(Program, Instance);
    std::error_code error;
    const std::wstring program = Os::ProgramFile(error).wstring();
    if (error || program.empty()) {
        std::cerr << Program.Command << ": 无法确定本程序的路径: " << ::ErrorText(error) << "\n";
        return 1;
    }
    std::wstring commandLine = Quoted(program);
    for (const std::filesystem::path& argument : Arguments) {
        const std::wstring text = argument.wstring();
        if (text.find(L'"') != std::wstring::npos) {
            std::cerr << Program.Command << ": 服务的命令行写不下含双引号的名字: " << Utf8(text)
                      << "；换一个没有双引号的文件夹或文件名\n";
            return 2;
        }
        commandLine += L" " + Quoted(text);
    }

    const std::wstring displayName = WithInstance(Program.DisplayName, Instance);
    const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return Failed(Program, "无法打开服务管理器", GetLastError());
    const TServiceHandle service(
        CreateServiceW(manager.get(), Wide(name).c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr /* LocalSystem */, nullptr));
    const std::string uninstall = Program.Command + " uninstall" + InstanceOption(Instance);
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME ||
            code == ERROR_SERVICE_MARKED_FOR_DELETE) {
            std::cerr << Program.Command << ": 服务 " << name << " 已经安装（或正在删除）；要换它的设置，先 "
                      << uninstall << "；另一个实例用 --name NAME 安装\n";
            return 1;
        }
        return Failed(Program, "无法安装服务 " + name, code);
    }

    std::cout << "已安装服务 " << name << "（" << Utf8(displayName)
              << "）：开机自动启动，以 LocalSystem 运行，不需要用户登录。\n"
              << "命令行: " << Utf8(commandLine) << "\n";
    std::wstring description = WithInstance(Program.Description, Instance);
    SERVICE_DESCRIPTIONW describe{description.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &describe))
        std::cerr << Program.Command << ": 没能写入服务的说明: " << ErrorText(GetLastError()) << "\n";
    // A program that fails (or stops with an error) is started again: after 5 s twice, then after a
    // minute; the count starts again after a day without failure.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{24 * 60 * 60, nullptr, nullptr, 3, actions};
    SERVICE_FAILURE_ACTIONS_FLAG onErrorExit{TRUE};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        std::cerr << Program.Command << ": 没能设定出错后自动重新启动: " << ErrorText(GetLastError()) << "\n";
    else if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit))
        std::cerr << Program.Command
                  << ": 出错退出后不会自动重新启动（只在崩溃后）: " << ErrorText(GetLastError()) << "\n";
    else
        std::cout << "出错停止后自动重新启动（5 秒后）。\n";
    std::cout << "启动它: sc start " << name << "（或 net start " << name << "）；停止: sc stop " << name
              << "；删除: " << uninstall << "\n";
    return 0;
}

int Uninstall(const TProgram& Program, std::string_view Instance) {
    const std::string name = ServiceName(Program, Instance);
    const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return Failed(Program, "无法打开服务管理器", GetLastError());
    const TServiceHandle service(
        OpenServiceW(manager.get(), Wide(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::cerr << Program.Command << ": 服务 " << name << " 没有安装\n";
            return 1;
        }
        return Failed(Program, "无法打开服务 " + name, code);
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
        std::cout << "服务 " << name << " 已经停止。\n";
    else if (running)
        std::cerr << Program.Command << ": 服务 " << name << " 没有在 10 秒内停止；它停止后才会被删除\n";

    if (!DeleteService(service.get())) {
        const DWORD code = GetLastError();
        if (code != ERROR_SERVICE_MARKED_FOR_DELETE) return Failed(Program, "无法删除服务 " + name, code);
    }
    std::cout << "已删除服务 " << name << "。\n";
    return 0;
}

int Run(const TProgram& Program, std::string_view Instance,
        const std::function<int(const std::function<void()>& Started)>& Serve) {
    static TServiceRun run;
    const std::string name = ServiceName(Program, Instance);
    run.Name = Wide(name);
    run.Serve = &Serve;
    run.Command = Program.Command;
    Current = &run;
    SERVICE_TABLE_ENTRYW table[] = {{run.Name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::cerr << Program.Command << ": --service 只能由服务管理器启动（sc start " << name
                      << "）；在控制台中运行时不加 --service\n";
            return 2;
        }
        return Failed(Program, "无法连接服务管理器", code);
    }
    return run.ExitCode;
}

}  // namespace Service
