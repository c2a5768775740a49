// keybridge: the hotel interface server. Runs the start-up sequence, the entry procedure of the chosen
// interface kind with the main window (or headless), and the shutdown sequence. The composition root: its
// kinds are those of app/KindList.h.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/DeskService.h"
#include "app/HeadlessFrontEnd.h"
#include "app/KindList.h"
#include "app/NewHome.h"
#include "app/PasswordCommand.h"
#include "base/KindName.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/StrUtils.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "doorlock/StoreErrors.h"
#include "host/DefaultHome.h"
#include "host/HomeLock.h"
#include "host/InterfaceKind.h"
#include "host/Listener.h"
#include "host/LogFileUnit.h"
#include "host/PeerFilter.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/Startup.h"
#include "host/StatusReport.h"
#include "host/SysOptionUnit.h"
#ifdef KEYBRIDGE_HAS_WINDOW
#ifdef _WIN32
#include "app/win/WindowFrontEnd.h"  // the native window
#include "host/win/InterfaceKindWindow.h"
#else
#include "app/gui/WindowFrontEnd.h"
#include "host/gui/InterfaceKindWindow.h"
#endif
#endif

namespace {

// The help text; the kinds are those of the list, the first one the default.
std::string Usage() {
    const std::span<const TInterfaceKind* const> kinds = KindList();
    std::vector<std::string_view> others;
    for (const TInterfaceKind* kind : kinds.subspan(1)) others.push_back(kind->Name);
    return std::string(
               "用法: keybridge [--home DIR] [--kind KIND] [--port N]\n"
               "                [--headless | --check | --create-database | --new-home | --set-password]\n") +
           ServiceUsageLines() +
           "\n"
           "酒店接口服务器: 酒店管理系统（PMS）通过 TCP 让它发客人房卡、读卡和注销卡。\n"
           "\n" +
           HomeOptionHelp() + "  --kind KIND  要服务的接口类型: " + std::string(kinds.front()->Name) +
           "（默认）、" + ChoiceText(others) +
           "\n"
           "  --headless   不开窗口运行，状态行输出到标准输出；" +
           Os::StopRequestNames() +
           " 使它在处理完\n"
           "               进行中的请求后停止（和关闭窗口一样）\n"
           "  --check      只输出状态行（主目录、监听、设备、数据库、设置），不提供服务；其中有问题时\n"
           "               以退出码 1 结束，否则以 0 结束\n"
           "  --port N     在端口 N 上监听，不用 Option.ini 中这个接口类型的端口（0: 由系统选一个端口，\n"
           "               状态行“监听地址”会写出它）\n"
           "  --create-database\n"
           "               在设置的数据库中建表 T_Room 和 T_IssueCardRecord，然后退出\n"
           "  --new-home   为用虚拟发卡器发第一张卡准备主目录: 示例设置（AppPath 指向其中的文件夹\n"
           "               encoder）、这个总有一张空白卡的门锁系统文件夹和空的数据库；已有 Option.ini\n"
           "               的主目录保持原样\n"
           "  --set-password\n"
           "               把新的管理员密码存入 Option.ini，然后退出；在终端上不回显地问两次，否则\n"
           "               读取标准输入的一行\n"
           "  --help       显示本帮助并退出\n"
           "  --version    显示版本并退出\n"
           "\n" +
           ServiceUsageNotes();
}

struct TCommandLine {
    std::filesystem::path Home;
    const TInterfaceKind* Kind = KindList().front();
    bool Headless = false;
    bool Check = false;
    bool CreateDatabase = false;
    bool SetPassword = false;
    bool NewHome = false;
    std::optional<std::int32_t> Port;  // instead of the kind's port setting
    TServiceCommand Service = TServiceCommand::None;
    std::string Instance;  // of the service commands; empty: the default instance
};

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    auto exe = Os::ProgramFile(ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Exits with code 0 for --help and --version, 2 for a command line it does not understand.
TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine cl;
    auto fail = [](const std::string& message) {
        std::cerr << "keybridge: " << message << "\n用法见 keybridge --help。\n";
        std::exit(2);
    };
    int first = 1;
    if (argc > 1 && ServiceCommandWord(argv[1]) != TServiceCommand::None) {
        cl.Service = ServiceCommandWord(argv[1]);
        first = 2;
    }
    bool otherCommand = false;  // an option that is not for the service commands
    for (int i = first; i < argc; ++i) {
        std::string_view arg = argv[i];
        otherCommand = otherCommand || arg == "--headless" || arg == "--check" ||
                       arg == "--create-database" || arg == "--set-password" || arg == "--new-home";
        if (arg == "--help") {
            std::cout << Usage();
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "keybridge " << KEYBRIDGE_VERSION << "\n";
            std::exit(0);
        } else if (arg == "--headless") {
            cl.Headless = true;
        } else if (arg == "--check") {
            cl.Check = true;
        } else if (arg == "--kind") {
            if (++i == argc) fail("--kind 后面要写接口类型: " + KindChoiceText());
            cl.Kind = FindInterfaceKind(argv[i]);
            if (cl.Kind == nullptr)
                fail("没有接口类型“" + std::string(argv[i]) + "”，可用的有 " + KindChoiceText());
        } else if (arg == "--create-database") {
            cl.CreateDatabase = true;
        } else if (arg == "--set-password") {
            cl.SetPassword = true;
        } else if (arg == "--new-home") {
            cl.NewHome = true;
        } else if (arg == "--name") {
            if (++i == argc || *argv[i] == '\0') fail("--name 后面要写实例名");
            if (const auto problem = Service::InstanceProblem(argv[i])) fail(*problem);
            cl.Instance = argv[i];
        } else if (arg == "--service" && cl.Service == TServiceCommand::None) {
            cl.Service = TServiceCommand::Run;
        } else if (cl.Service == TServiceCommand::Uninstall) {
            fail("uninstall 只接受 --name NAME，不接受“" + std::string(arg) + "”");
        } else if (arg == "--home") {
            if (++i == argc) fail("--home 后面要写文件夹");
            cl.Home = PathFromUtf8(argv[i]);
        } else if (arg == "--port") {
            std::int32_t port = -1;
            if (++i == argc || !TryStrToInt(argv[i], port) || port < 0 || port > TSysOption::MaxPort)
                fail("--port 后面要写端口号，1 到 65535，或 0 表示由系统选一个");
            cl.Port = port;
        } else {
            fail("未知选项“" + std::string(arg) + "”");
        }
    }
    if (cl.Service != TServiceCommand::None) {
        if (const auto refused = Service::CommandsRefused(DeskService)) fail(*refused);
        if (otherCommand)
            fail(
                "install, uninstall and --service take none of --headless, --check, --create-database, "
                "--new-home and --set-password");
        if (cl.Service == TServiceCommand::Uninstall) return cl;
        if (cl.Service == TServiceCommand::Install && cl.Home.empty()) fail("install 需要 --home DIR");
        cl.Headless = true;
    } else if (!cl.Instance.empty()) {
        fail("--name 只用于 install、uninstall 和 --service，指明服务的实例");
    }
    if (cl.Home.empty()) {
        const std::filesystem::path folder = ProgramFolder();
        const TDefaultHome home = DefaultHome(folder, !Os::CheckWritableFolder(folder));
        if (!home.Refusal.empty()) fail(home.Refusal);
        cl.Home = home.Folder;
    }
    cl.Home = std::filesystem::absolute(cl.Home).lexically_normal();
    std::error_code ec;
    if (!cl.NewHome && !std::filesystem::is_directory(cl.Home, ec))
        fail("文件夹不存在: " + PathToUtf8(cl.Home));
#ifndef KEYBRIDGE_HAS_WINDOW
    cl.Headless = true;
#endif
    return cl;
}

// The program never creates tables on its own; this makes the empty store once, before the first run.
int CreateDatabase(const std::filesystem::path& Home) {
    try {
        TDoorlockRecordManager::CreateTables(RecordStoreConnection(Home));
    } catch (const std::exception& e) {
        std::cerr << "keybridge: 无法在 " << PathToUtf8(Home)
                  << " 的数据库中建表: " << TLogFile::Defanged(ExplainStoreFailure(e.what())) << "\n";
        return 1;
    }
    std::cout << "keybridge: 已在 " << PathToUtf8(Home) << " 的数据库中建好表 T_Room 和 T_IssueCardRecord\n";
    return 0;
}

// What the program would find at start, without serving: 0 when nothing is a problem, 1 otherwise.
int Check(const std::filesystem::path& Home, const TInterfaceKind& Kind, std::optional<std::int32_t> Port) {
    // Settings and log; the record store is looked at below.
    TProcessServices services(Home, {}, TUnreadableSettings::Report);
    SysOption->ListenPort = Port;
    if (const std::optional<Os::TProcessId> holder = THomeLock::Holder(Home))
        ReportStatus(TStatusPart::Home, "主目录正由 keybridge 进程 " + std::to_string(*holder) + " 使用");
    else if (const std::string problem = THomeLock::LockProblem(Home); !problem.empty())
        ReportStatus(TStatusPart::Home, problem, true);
    // The rest would describe the defaults, not this home's settings.
    if (!SysOption->LoadError.empty()) return PrintStatusReport() ? 0 : 1;
    if (Kind.UsesRecordStore) CheckDoorlockRecordStore(Home);
    const TListenerSettings listener = ListenerSettingsFor(Kind);
    const bool portValid = listener.Port >= (Port ? 0 : 1) && listener.Port <= 65535;
    ReportStatus(TStatusPart::Listener,
                 "监听地址: 0.0.0.0:" + std::to_string(listener.Port) +
                     (portValid ? "（--check 不启动监听）" : "（端口无效）"),
                 !portValid);
    ReportOpenFileLimit(listener.MaxConnections);
    try {  // a list the listener would refuse at start
        TPeerFilter peers(listener.AllowedClients);
    } catch (const std::invalid_argument& e) {
        ReportStatus(TStatusPart::Listener, std::string("[Security] AllowedClients: ") + e.what(), true);
    }
    Kind.Check();
    return PrintStatusReport() ? 0 : 1;
}

// The front end of a serving run, with the log's start line before it (the stop line follows when the
// services go).
class TLoggedRun final : public TFrontEnd {
public:
    TLoggedRun(TFrontEnd& FrontEnd, TProcessServices& Services, const TInterfaceKind& Kind)
        : FFrontEnd(FrontEnd), FServices(Services), FKind(Kind) {}
    void Run() override {
        FServices.LogStart(FKind);  // the kind's device is in the status report by now
        FFrontEnd.Run();
    }

private:
    TFrontEnd& FFrontEnd;
    TProcessServices& FServices;
    const TInterfaceKind& FKind;
};

// Start-up steps 1 to 4, serving through FrontEnd, shutdown: the exit code. A failed start is said on
// standard error (and with the window in a box), and is 1.
int Serve(const TCommandLine& cl, TFrontEnd& FrontEnd) {
    const auto startFailed = [&](const std::string& Error) {
        std::cerr << "keybridge: " << TLogFile::Defanged(Error) << std::endl;
#ifdef KEYBRIDGE_HAS_WINDOW
        if (!cl.Headless) ShowStartError(Error, cl.Kind->Title);
#endif
        return 1;
    };
    try {
        // Before the spool, the log or the port are touched: a second process on this home ends here, and
        // so does a start on a home that cannot be written.
        THomeLock lock(cl.Home);
        // Steps 1 to 4 (the record store for a kind that keeps card records); shutdown when it goes.
        TProcessServices services(
            cl.Home, cl.Kind->UsesRecordStore ? StartDoorlockRecordManager : TRecordStoreStarter());
        SysOption->ListenPort = cl.Port;
        ReportOpenFileLimit(ListenerSettingsFor(*cl.Kind).MaxConnections);
        TLoggedRun run(FrontEnd, services, *cl.Kind);
        cl.Kind->Serve(run);  // steps 6 to 8
    } catch (const TUnusableHome& e) {
        LogWithoutServices(cl.Home, e.what());
        return startFailed(e.what());
    } catch (const std::exception& e) {
        return startFailed(e.what());
    }
    return 0;
}

// The command line of the service that install registers: this program as the manager starts it.
std::vector<std::filesystem::path> ServiceArguments(const TCommandLine& Cl) {
    std::vector<std::filesystem::path> arguments = {"--service"};
    if (!Cl.Instance.empty()) arguments.insert(arguments.end(), {"--name", Cl.Instance});
    arguments.insert(arguments.end(), {"--home", Cl.Home});
    if (Cl.Kind != KindList().front())
        arguments.insert(arguments.end(), {"--kind", std::string(Cl.Kind->Name)});
    if (Cl.Port) arguments.insert(arguments.end(), {"--port", std::to_string(*Cl.Port)});
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    const Os::TUtf8Arguments utf8(argc, argv);
    Os::PrepareConsole();
    // The settings, the log, the database and the spool are for the service's user and group.
    Os::MaskNewFilePermissions(std::filesystem::perms(027));
    SetInterfaceKinds(KindList());
    TCommandLine cl = ParseCommandLine(argc, argv);
    if (cl.CreateDatabase) return CreateDatabase(cl.Home);
    if (cl.SetPassword) return RunSetPasswordCommand(cl.Home);
    if (cl.NewHome) return RunNewHomeCommand(cl.Home);
    Os::RaiseOpenFileLimit();  // room for MaxConnections where the system allows it
    if (cl.Check) return Check(cl.Home, *cl.Kind, cl.Port);
    if (cl.Service == TServiceCommand::Uninstall) return Service::Uninstall(DeskService, cl.Instance);
    if (cl.Service == TServiceCommand::Install)
        return InstallDeskService(cl.Instance, ServiceArguments(cl),
                                  [&] { return Check(cl.Home, *cl.Kind, cl.Port); });
    Os::BlockStopSignals();  // before any thread starts; the front end waits for them
    int code = 0;
    if (cl.Service == TServiceCommand::Run) {
        code = RunDeskService(cl.Instance, [&](const std::function<void()>& Started) {
            THeadlessFrontEnd frontEnd(Started);
            return Serve(cl, frontEnd);
        });
    } else {
        // Step 5 comes first for the window: without a display the program ends here (exit code 2), before
        // the home is locked or anything has started.
        std::unique_ptr<TFrontEnd> frontEnd;
#ifdef KEYBRIDGE_HAS_WINDOW
        SetInterfaceKindWindows(KindWindowList());
        if (!cl.Headless) frontEnd = CreateWindowFrontEnd(argc, argv);
#endif
        if (!frontEnd) frontEnd = std::make_unique<THeadlessFrontEnd>();
        code = Serve(cl, *frontEnd);
    }
    // A database call that hangs was left behind: end without the exit handlers that would run under it.
    if (WorkLeftRunning()) {
        std::cout.flush();
        std::_Exit(code);
    }
    return code;
}
