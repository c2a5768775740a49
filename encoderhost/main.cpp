// encoder-host: serves an encoder library's six calls over the encoder link to keybridge and encbench on
// other machines (or this one), to key holders only.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Os.h"
#include "base/PathText.h"
#include "base/Service.h"
#include "encoderhost/HostRun.h"
#include "link/EncoderKey.h"
#include "link/RemoteEncoder.h"

namespace {

const char* const UsageHead =
    "Usage: encoder-host --home DIR [--port N] [--key FILE] [--check]\n"
    "       encoder-host --new-key FILE\n";
// The service commands, where the system has them.
const char* const ServiceSynopsis =
    "       encoder-host install [--name NAME] --home DIR [--port N] [--key FILE]\n"
    "       encoder-host uninstall [--name NAME]\n";
const char* const UsageBody =
    "\n"
    "Serves the encoder library's calls over an encrypted link to keybridge and encbench, to those that\n"
    "hold the same key. Settings: DIR/EncoderHost.ini, section [EncoderHost] (Port, KeyFile, Library,\n"
    "MaxConnections); the options below take their place. Log: DIR/EncoderHost-YYYYMMDD.LOG.\n"
    "\n"
    "  --home DIR      the host's folder (settings and log)\n"
    "  --port N        the port to listen on (default 8890; 0: one the system chooses)\n"
    "  --key FILE      the link's key file (relative to DIR unless absolute); there is no default key\n"
    "  --check         print the status lines without serving, and exit with 1 when any is a problem\n"
    "  --new-key FILE  make a new random key file (owner-only), never replacing one, and exit\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n";
const char* const ServiceNotes =
    "Ctrl+C stops the host after the call under way has been answered.\n"
    "\n"
    "install (as an administrator) registers the Windows service KeybridgeEncoderHost, which starts at\n"
    "boot and runs as LocalSystem without a logged-in user: this program with --service and the options\n"
    "given (--service is for the service manager only). It checks them as --check does first.\n"
    "--name NAME installs another instance, the service KeybridgeEncoderHost@NAME (NAME: 1 to 32 letters,\n"
    "digits, - and _), so that one PC serves several encoders, each instance with its own home, port and\n"
    "key. Start it with 'sc start KeybridgeEncoderHost' (or 'net start'); a stop answers the call under way\n"
    "first. uninstall [--name NAME] stops the service (waiting at most 10 s) and removes it.\n";
const char* const SystemdNotes =
    "SIGINT or SIGTERM stops the host after the call under way has been answered. As a service, the\n"
    "systemd unit keybridge-encoder-host@.service runs it: systemctl enable --now\n"
    "keybridge-encoder-host@NAME serves /var/lib/keybridge-encoder-host/NAME.\n";

// The encoder host's services, one per instance.
const Service::TProgram HostService{
    .Command = "encoder-host",
    .Name = "KeybridgeEncoderHost",
    .DisplayName = "keybridge 发卡器主机",
    .Description =
        "keybridge 的发卡器主机（encoder-host）：把本机发卡器库的调用经加密连接提供给持有同一密钥的 "
        "keybridge 和 encbench",
    .Unit = "keybridge-encoder-host",
    .Homes = "/var/lib/keybridge-encoder-host",
};

enum class TCommand { Serve, Check, NewKey, Install, Uninstall, Service };

struct TCommandLine {
    TCommand Command = TCommand::Serve;
    THostOptions Host;
    std::filesystem::path NewKey;
    std::string Instance;  // of the service commands; empty: the default instance
};

[[noreturn]] void Fail(const std::string& Message) {
    std::cerr << "encoder-host: " << Message << "\nTry 'encoder-host --help'.\n";
    std::exit(2);
}

// The service commands on a system that has none.
void RefuseServiceCommand() {
    if (const auto refused = Service::CommandsRefused(HostService)) {
        std::cerr << "encoder-host: " << *refused << "\n";
        std::exit(2);
    }
}

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine cl;
    const auto value = [&](int& i, const char* What) -> std::string {
        if (++i == argc) Fail(std::string(argv[i - 1]) + " needs " + What);
        return argv[i];
    };
    int first = 1;
    if (argc > 1 && (std::string_view(argv[1]) == "install" || std::string_view(argv[1]) == "uninstall")) {
        RefuseServiceCommand();
        cl.Command = std::string_view(argv[1]) == "install" ? TCommand::Install : TCommand::Uninstall;
        first = 2;
    }
    bool check = false;
    bool service = false;
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            const bool services = !Service::CommandsRefused(HostService);
            std::cout << UsageHead << (services ? ServiceSynopsis : "") << UsageBody
                      << (services ? ServiceNotes : SystemdNotes);
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "encoder-host " << KEYBRIDGE_VERSION << "\n";
            std::exit(0);
        } else if (arg == "--name") {
            cl.Instance = value(i, "an instance name");
            if (const auto problem = Service::InstanceProblem(cl.Instance)) Fail(*problem);
            if (cl.Instance.empty()) Fail("--name needs an instance name");
        } else if (cl.Command == TCommand::Uninstall) {
            Fail("uninstall takes only --name NAME, not '" + std::string(arg) + "'");
        } else if (arg == "--home") {
            cl.Host.Home = PathFromUtf8(value(i, "a folder"));
        } else if (arg == "--port") {
            const std::string port = value(i, "a port");
            const auto address = ParseEncoderHost("x:" + port);
            if (port == "0")
                cl.Host.Port = 0;  // one the system chooses, said in the start line
            else if (address)
                cl.Host.Port = address->Port;
            else
                Fail("the port must be 1 to 65535, or 0 for one the system chooses, not '" + port + "'");
        } else if (arg == "--key") {
            cl.Host.Key = value(i, "a key file");
        } else if (arg == "--new-key" && cl.Command == TCommand::Serve) {
            cl.NewKey = PathFromUtf8(value(i, "a file to make"));
        } else if (arg == "--check" && cl.Command == TCommand::Serve) {
            check = true;
        } else if (arg == "--service" && cl.Command == TCommand::Serve) {
            RefuseServiceCommand();
            service = true;
        } else {
            Fail("unknown option '" + std::string(arg) + "'");
        }
    }
    if (cl.Command == TCommand::Uninstall) return cl;
    if (!cl.Instance.empty() && cl.Command != TCommand::Install && !service)
        Fail("--name names the instance of install, uninstall and --service");
    if (!cl.NewKey.empty()) {
        cl.Command = TCommand::NewKey;
        return cl;
    }
    if (check && service) Fail("--check and --service exclude each other");
    if (check) cl.Command = TCommand::Check;
    if (service) cl.Command = TCommand::Service;
    if (cl.Host.Home.empty()) Fail("--home DIR is needed");
    cl.Host.Home = std::filesystem::absolute(cl.Host.Home).lexically_normal();
    std::error_code ec;
    if (!std::filesystem::is_directory(cl.Host.Home, ec)) Fail("no such folder: " + PathToUtf8(cl.Host.Home));
    return cl;
}

int NewKey(const std::filesystem::path& File) {
    try {
        WriteNewKeyFile(File);
    } catch (const std::exception& e) {
        std::cerr << "encoder-host: " << e.what() << "\n";
        return 1;
    }
    std::cout << "已生成密钥文件 " << PathToUtf8(File) << "（只有所有者可以读写）。\n"
              << "把它复制到使用这台主机的每台机器上（例如 scp，或 U 盘），在那里设为只有所有者可读，\n"
              << "并在 keybridge 的 Option.ini 的 [DoorlockOption] 中以 EncoderKeyFile 指明它。\n";
    return 0;
}

// The service's command line: this program with --service and the options given, paths as given.
std::vector<std::filesystem::path> ServiceArguments(const TCommandLine& Cl) {
    std::vector<std::filesystem::path> arguments = {"--service"};
    if (!Cl.Instance.empty()) arguments.insert(arguments.end(), {"--name", Cl.Instance});
    arguments.insert(arguments.end(), {"--home", Cl.Host.Home});
    if (Cl.Host.Port) arguments.insert(arguments.end(), {"--port", std::to_string(*Cl.Host.Port)});
    if (Cl.Host.Key) arguments.insert(arguments.end(), {"--key", PathFromUtf8(*Cl.Host.Key)});
    return arguments;
}

// What the service would say at its start, said now, before anything is registered.
int Install(const TCommandLine& Cl) {
    if (CheckHost(Cl.Host) != 0) {
        std::cerr
            << "encoder-host: 服务没有安装：先解决上面的问题（encoder-host --home DIR --check 再看一遍）\n";
        return 1;
    }
    return Service::Install(HostService, Cl.Instance, ServiceArguments(Cl));
}

}  // namespace

int main(int argc, char** argv) {
    const Os::TUtf8Arguments utf8(argc, argv);
    Os::PrepareConsole();
    Os::BlockStopSignals();
    const TCommandLine cl = ParseCommandLine(argc, argv);
    switch (cl.Command) {
        case TCommand::NewKey:
            return NewKey(cl.NewKey);
        case TCommand::Check:
            return CheckHost(cl.Host);
        case TCommand::Install:
            return Install(cl);
        case TCommand::Uninstall:
            return Service::Uninstall(HostService, cl.Instance);
        case TCommand::Service:
            return Service::Run(HostService, cl.Instance, [&](const std::function<void()>& Started) {
                return RunHost(cl.Host, Started);
            });
        case TCommand::Serve:
            break;
    }
    return RunHost(cl.Host, {});
}
