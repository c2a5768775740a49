#include "encoderhost/HostRun.h"

#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "base/ErrorText.h"
#include "base/LogWriter.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "encoderhost/HostServer.h"
#include "encoderhost/HostSettings.h"
#include "icdll/IcdllLibrary.h"
#include "link/EncoderKey.h"

namespace {

// The host's daily log: EncoderHost-yyyymmdd.LOG in its home, a file for each day. Nobody waits for an
// entry, so a slow disk never holds a call or a connection.
TLogWriter HostLog(const std::filesystem::path& Home) {
    return TLogWriter(
        [Home](std::string_view Day) { return Home / ("EncoderHost-" + std::string(Day) + ".LOG"); },
        "encoder-host");
}

// The status lines of start-up and --check: on standard output and in the log.
class TStatus {
public:
    explicit TStatus(const TLogWriter& Log) : FLog(Log) {}
    void Line(const std::string& Text, bool Problem = false) {
        std::cout << Text << std::endl;
        FLog.Write(Text);
        FProblems = FProblems || Problem;
    }
    bool Problems() const { return FProblems; }

private:
    const TLogWriter& FLog;
    bool FProblems = false;
};

// Check: only the status lines. Otherwise Started is called once the host serves.
int Host(const THostOptions& Options, bool Check, const std::function<void()>& Started) {
    THostSettings settings = ReadHostSettings(Options.Home);
    const TLogWriter log = HostLog(Options.Home);
    TStatus status(log);
    status.Line("发卡器主机目录: " + PathToUtf8(Options.Home));
    if (!settings.ReadProblem.empty())
        status.Line("设置文件 " + std::string(HostSettingsFileName) +
                        " 无法读取，使用默认设置: " + settings.ReadProblem,
                    true);
    for (const std::string& warning : settings.Warnings) status.Line("设置: " + warning, true);

    const std::string library = settings.Library.empty() ? std::string(ShippedIcdll) : settings.Library;
    std::optional<TIcdllFunctions> functions;
    try {
        functions = LoadIcdll(LibraryInHome(Options.Home, settings.Library));
        status.Line("发卡器库: " + library + "，已加载");
    } catch (const std::exception& e) {
        status.Line(std::string("发卡器库: ") + e.what(), true);
    }

    std::optional<TEncoderKey> key;
    const std::filesystem::path keyFile = KeyFileInHome(Options.Home, Options.Key.value_or(settings.KeyFile));
    if (keyFile.empty()) {
        status.Line("没有密钥文件：用 --key FILE 或 " + std::string(HostSettingsFileName) +
                        " 的 KeyFile 指明（encoder-host --new-key FILE 生成一个）",
                    true);
    } else {
        try {
            key = ReadKeyFile(keyFile);
            status.Line("密钥文件: " + PathToUtf8(keyFile) + "，已读取");
        } catch (const std::exception& e) {
            status.Line(e.what(), true);
        }
    }

    const std::uint16_t port = Options.Port.value_or(static_cast<std::uint16_t>(settings.Port));
    THostLimits limits;
    limits.MaxConnections = static_cast<std::size_t>(settings.MaxConnections);
    std::optional<THostServer> server;
    bool listening = false;
    std::uint16_t listened = port;
    if (functions && key)
        server.emplace(*functions, *key, limits, [&log](const std::string& Line) { log.Write(Line); });
    try {
        if (server) {
            server->Listen(port);
            listened = server->Port();  // the system's choice for port 0
        } else {  // --check and a host that will not start say whether the port is free all the same
            THostServer probe({}, TEncoderKey(), limits, [](const std::string&) {});
            probe.Listen(port);
        }
        listening = true;
        status.Line("监听端口: " + std::to_string(listened));
    } catch (const std::system_error& e) {
        status.Line("无法在端口 " + std::to_string(port) + " 上监听: " + ErrorText(e.code()), true);
    }

    if (Check) return status.Problems() ? 1 : 0;
    if (!server || !listening) {
        status.Line("发卡器主机没有启动", true);
        return 1;
    }

    const std::uint16_t served = server->Port();
    // Made before Started, so that a stop request right after it is not missed.
    Os::TStopWait stop;
    std::thread serving([&] {
        server->Run();
        stop.Cancel();
    });
    status.Line("发卡器主机已经启动，端口 " + std::to_string(served));
    if (Started) Started();
    stop.Wait();
    server->Stop();
    serving.join();
    server.reset();
    status.Line("发卡器主机已经停止");
    return 0;
}

}  // namespace

int CheckHost(const THostOptions& Options) {
    return Host(Options, true, {});
}

int RunHost(const THostOptions& Options, const std::function<void()>& Started) {
    return Host(Options, false, Started);
}
