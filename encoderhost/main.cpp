// encoder-host: serves an encoder library's six calls over the encoder link to keybridge and encbench on
// other machines (or this one), to key holders only.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/Service.h"
#include "encoderhost/HostRun.h"
#include "link/EncoderKey.h"
#include "link/RemoteEncoder.h"

namespace {

const char* const UsageHead =
    "用法: encoder-host --home DIR [--port N] [--key FILE] [--check]\n"
    "      encoder-host --new-key FILE\n";
// The service commands, where the system has them.
const char* const ServiceSynopsis =
    "      encoder-host install [--name NAME] --home DIR [--port N] [--key FILE]\n"
    "      encoder-host uninstall [--name NAME]\n";
const char* const UsageBody =
    "\n"
    "把发卡器库的调用经加密连接提供给持有同一密钥的 keybridge 和 encbench。设置: DIR/EncoderHost.ini\n"
    "的 [EncoderHost] 节（Port、KeyFile、Library、MaxConnections），下面的选项优先于它们。\n"
    "日志: DIR/EncoderHost-YYYYMMDD.LOG。\n"
    "\n"
    "  --home DIR      主机的文件夹（设置和日志）\n"
    "  --port N        监听的端口（默认 8890；0: 由系统选一个）\n"
    "  --key FILE      连接的密钥文件（不是绝对路径时相对于 DIR）；没有默认的密钥\n"
    "  --check         只输出状态行，不提供服务；其中有问题时以退出码 1 结束\n"
    "  --new-key FILE  生成一个新的随机密钥文件（只有所有者可读写），绝不覆盖已有的文件，然后退出\n"
    "  --help          显示本帮助并退出\n"
    "  --version       显示版本并退出\n"
    "\n";
const char* const ServiceNotes =
    "Ctrl+C 使主机在应答完进行中的调用后停止。\n"
    "\n"
    "install（以管理员身份）注册 Windows 服务 KeybridgeEncoderHost，它在开机时启动，不需要用户登录，\n"
    "以 LocalSystem 运行: 本程序加 --service 和给出的选项（--service 只供服务管理器使用）。注册之前\n"
    "它先像 --check 那样检查这些选项。--name NAME 安装另一个实例，即服务 KeybridgeEncoderHost@NAME\n"
    "（NAME: 1 到 32 个字母、数字、- 和 _），这样一台电脑可以服务几台发卡器，每个实例有自己的主目录、\n"
    "端口和密钥。用 'sc start KeybridgeEncoderHost'（或 'net start'）启动它；停止时先应答进行中的调用。\n"
    "uninstall [--name NAME] 停止服务（最多等 10 秒）并删除它。\n";
const char* const SystemdNotes =
    "SIGINT 或 SIGTERM 使主机在应答完进行中的调用后停止。作为服务时由 systemd 单元\n"
    "keybridge-encoder-host@.service 运行它: systemctl enable --now keybridge-encoder-host@NAME\n"
    "服务 /var/lib/keybridge-encoder-host/NAME。\n";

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
    std::cerr << "encoder-host: " << Message << "\n用法见 encoder-host --help。\n";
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
        if (++i == argc) Fail(std::string(argv[i - 1]) + " 后面要写" + What);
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
            cl.Instance = value(i, "实例名");
            if (const auto problem = Service::InstanceProblem(cl.Instance)) Fail(*problem);
            if (cl.Instance.empty()) Fail("--name 后面要写实例名");
        } else if (cl.Command == TCommand::Uninstall) {
            Fail("uninstall 只接受 --name NAME，不接受“" + std::string(arg) + "”");
        } else if (arg == "--home") {
            cl.Host.Home = PathFromUtf8(value(i, "文件夹"));
        } else if (arg == "--port") {
            const std::string port = value(i, "端口号");
            const auto address = ParseEncoderHost("x:" + port);
            if (port == "0")
                cl.Host.Port = 0;  // one the system chooses, said in the start line
            else if (address)
                cl.Host.Port = address->Port;
            else
                Fail("端口必须是 1 到 65535，或 0 表示由系统选一个，不能是“" + port + "”");
        } else if (arg == "--key") {
            cl.Host.Key = value(i, "密钥文件");
        } else if (arg == "--new-key" && cl.Command == TCommand::Serve) {
            cl.NewKey = PathFromUtf8(value(i, "要生成的文件"));
        } else if (arg == "--check" && cl.Command == TCommand::Serve) {
            check = true;
        } else if (arg == "--service" && cl.Command == TCommand::Serve) {
            RefuseServiceCommand();
            service = true;
        } else {
            Fail("未知选项“" + std::string(arg) + "”");
        }
    }
    if (cl.Command == TCommand::Uninstall) return cl;
    if (!cl.Instance.empty() && cl.Command != TCommand::Install && !service)
        Fail("--name 只用于 install、uninstall 和 --service，指明服务的实例");
    if (!cl.NewKey.empty()) {
        cl.Command = TCommand::NewKey;
        return cl;
    }
    if (check && service) Fail("--check 和 --service 不能同时使用");
    if (check) cl.Command = TCommand::Check;
    if (service) cl.Command = TCommand::Service;
    if (cl.Host.Home.empty()) Fail("需要 --home DIR");
    cl.Host.Home = std::filesystem::absolute(cl.Host.Home).lexically_normal();
    std::error_code ec;
    if (!std::filesystem::is_directory(cl.Host.Home, ec)) Fail("文件夹不存在: " + PathToUtf8(cl.Host.Home));
    return cl;
}

int NewKey(const std::filesystem::path& File) {
    try {
        WriteNewKeyFile(File);
    } catch (const std::exception& e) {
        std::cerr << "encoder-host: " << ErrorText(e) << "\n";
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
