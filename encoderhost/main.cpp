// encoder-host: serves an encoder library's six calls over the encoder link to keybridge and encbench on
// other machines (or this one), to key holders only.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Os.h"
#include "encoderhost/HostLog.h"
#include "encoderhost/HostServer.h"
#include "encoderhost/HostSettings.h"
#include "icdll/IcdllLibrary.h"
#include "link/EncoderKey.h"
#include "link/RemoteEncoder.h"

namespace {

const char* const Usage =
    "Usage: encoder-host --home DIR [--port N] [--key FILE] [--check]\n"
    "       encoder-host --new-key FILE\n"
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
    "\n"
    "SIGINT or SIGTERM stops the host after the call under way has been answered.\n";

struct TCommandLine {
    std::filesystem::path Home;
    std::optional<std::uint16_t> Port;
    std::optional<std::string> Key;
    std::filesystem::path NewKey;
    bool Check = false;
};

[[noreturn]] void Fail(const std::string& Message) {
    std::cerr << "encoder-host: " << Message << "\nTry 'encoder-host --help'.\n";
    std::exit(2);
}

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine cl;
    const auto value = [&](int& i, const char* What) -> std::string {
        if (++i == argc) Fail(std::string(argv[i - 1]) + " needs " + What);
        return argv[i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::cout << Usage;
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "encoder-host " << KEYBRIDGE_VERSION << "\n";
            std::exit(0);
        } else if (arg == "--home") {
            cl.Home = value(i, "a folder");
        } else if (arg == "--port") {
            const std::string port = value(i, "a port");
            const auto address = ParseEncoderHost("x:" + port);
            if (port == "0")
                cl.Port = 0;  // one the system chooses, said in the start line
            else if (address)
                cl.Port = address->Port;
            else
                Fail("the port must be 1 to 65535, or 0 for one the system chooses, not '" + port + "'");
        } else if (arg == "--key") {
            cl.Key = value(i, "a key file");
        } else if (arg == "--new-key") {
            cl.NewKey = value(i, "a file to make");
        } else if (arg == "--check") {
            cl.Check = true;
        } else {
            Fail("unknown option '" + std::string(arg) + "'");
        }
    }
    if (!cl.NewKey.empty()) return cl;
    if (cl.Home.empty()) Fail("--home DIR is needed");
    cl.Home = std::filesystem::absolute(cl.Home).lexically_normal();
    std::error_code ec;
    if (!std::filesystem::is_directory(cl.Home, ec)) Fail("no such folder: " + cl.Home.string());
    return cl;
}

// The status lines of start-up and --check: on standard output and in the log.
class TStatus {
public:
    explicit TStatus(THostLog& Log) : FLog(Log) {}
    void Line(const std::string& Text, bool Problem = false) {
        std::cout << Text << std::endl;
        FLog.Write(Text);
        FProblems = FProblems || Problem;
    }
    bool Problems() const { return FProblems; }

private:
    THostLog& FLog;
    bool FProblems = false;
};

int NewKey(const std::filesystem::path& File) {
    try {
        WriteNewKeyFile(File);
    } catch (const std::exception& e) {
        std::cerr << "encoder-host: " << e.what() << "\n";
        return 1;
    }
    std::cout << "已生成密钥文件 " << File.string() << "（只有所有者可以读写）。\n"
              << "把它复制到使用这台主机的每台机器上（例如 scp，或 U 盘），在那里设为只有所有者可读，\n"
              << "并在 keybridge 的 Option.ini 的 [DoorlockOption] 中以 EncoderKeyFile 指明它。\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Os::BlockStopSignals();
    const TCommandLine cl = ParseCommandLine(argc, argv);
    if (!cl.NewKey.empty()) return NewKey(cl.NewKey);

    THostSettings settings = ReadHostSettings(cl.Home);
    THostLog log(cl.Home);
    TStatus status(log);
    status.Line("发卡器主机目录: " + cl.Home.string());
    if (!settings.ReadProblem.empty())
        status.Line("设置文件 " + std::string(HostSettingsFileName) +
                        " 无法读取，使用默认设置: " + settings.ReadProblem,
                    true);
    for (const std::string& warning : settings.Warnings) status.Line("设置: " + warning, true);

    const std::string library = settings.Library.empty() ? std::string(ShippedIcdll) : settings.Library;
    std::optional<TIcdllFunctions> functions;
    try {
        functions = LoadIcdll(LibraryInHome(cl.Home, settings.Library));
        status.Line("发卡器库: " + library + "，已加载");
    } catch (const std::exception& e) {
        status.Line(std::string("发卡器库: ") + e.what(), true);
    }

    std::optional<TEncoderKey> key;
    const std::filesystem::path keyFile = KeyFileInHome(cl.Home, cl.Key.value_or(settings.KeyFile));
    if (keyFile.empty()) {
        status.Line("没有密钥文件：用 --key FILE 或 " + std::string(HostSettingsFileName) +
                        " 的 KeyFile 指明（encoder-host --new-key FILE 生成一个）",
                    true);
    } else {
        try {
            key = ReadKeyFile(keyFile);
            status.Line("密钥文件: " + keyFile.string() + "，已读取");
        } catch (const std::exception& e) {
            status.Line(e.what(), true);
        }
    }

    const std::uint16_t port = cl.Port.value_or(static_cast<std::uint16_t>(settings.Port));
    THostLimits limits;
    limits.MaxConnections = static_cast<std::size_t>(settings.MaxConnections);
    std::optional<THostServer> server;
    bool listening = false;
    if (functions && key)
        server.emplace(*functions, *key, limits, [&log](const std::string& Line) { log.Write(Line); });
    try {
        if (server) {
            server->Listen(port);
        } else {  // --check and a host that will not start say whether the port is free all the same
            THostServer probe({}, TEncoderKey(), limits, [](const std::string&) {});
            probe.Listen(port);
        }
        listening = true;
        status.Line("监听端口: " + std::to_string(port));
    } catch (const std::system_error& e) {
        status.Line("无法在端口 " + std::to_string(port) + " 上监听: " + e.code().message(), true);
    }

    if (cl.Check) return status.Problems() ? 1 : 0;
    if (!server || !listening) {
        status.Line("发卡器主机没有启动", true);
        return 1;
    }

    const std::uint16_t served = server->Port();
    Os::TStopWait stop;
    std::thread serving([&] {
        server->Run();
        stop.Cancel();
    });
    status.Line("发卡器主机已经启动，端口 " + std::to_string(served));
    stop.Wait();
    server->Stop();
    serving.join();
    server.reset();
    status.Line("发卡器主机已经停止");
    return 0;
}
