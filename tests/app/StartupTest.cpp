// The keybridge program's own start-up and shutdown: command line, what a run leaves in its home
// folder, and a clean stop on SIGTERM.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "base/Os.h"
#include "base/PathText.h"
#include "base/TextCodec.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

struct TRun {
    int ExitCode;
    std::string Output;  // standard output and error together
};

// keybridge with Arguments (words split at spaces), run to its end.
TRun RunKeybridge(const std::string& Arguments) {
    TTempDir dir;
    Os::TProgramStart start{.Program = PathFromUtf8(BuildProgram("keybridge")),
                            .Output = dir.Path() / "output.txt",
                            .ErrorsToOutput = true};
    std::istringstream words(Arguments);
    for (std::string word; words >> word;) start.Arguments.push_back(word);
    std::error_code error;
    Os::TChildProcess keybridge = Os::TChildProcess::Start(start, error);
    if (error) throw std::system_error(error, "keybridge");
    const std::optional<int> code = keybridge.Wait(std::chrono::seconds(60));
    return {code.value_or(-1), ReadFileBytes(dir.Path() / "output.txt")};
}

TEST(StartupTest, CommandLine) {
    const TRun help = RunKeybridge("--help");
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Output.find("--headless"), std::string::npos) << help.Output;
    EXPECT_NE(help.Output.find(
                  "\n  --kind KIND  要服务的接口类型: door-lock（默认）、police、member-card 或 hand-tag\n"
                  "  --headless "),
              std::string::npos)
        << help.Output;

    const TRun version = RunKeybridge("--version");
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Output, std::string("keybridge ") + KEYBRIDGE_VERSION + "\n");

    const struct {
        const char* Arguments;
        const char* Message;
    } bad[] = {
        {"--bogus", "keybridge: 未知选项“--bogus”\n用法见 keybridge --help。\n"},
        {"--home", "keybridge: --home 后面要写文件夹\n"},
        {"--home /nonexistent/keybridge-home --headless",
         "keybridge: 文件夹不存在: /nonexistent/keybridge-home\n"},
        {"--kind", "keybridge: --kind 后面要写接口类型: door-lock、police、member-card 或 hand-tag\n"},
        {"--kind hand",
         "keybridge: 没有接口类型“hand”，可用的有 door-lock、police、member-card 或 hand-tag\n"},
    };
    for (const auto& b : bad) {
        const TRun run = RunKeybridge(b.Arguments);
        EXPECT_EQ(run.ExitCode, 2) << b.Arguments;
        EXPECT_NE(run.Output.find(b.Message), std::string::npos) << run.Output;
    }
}

TEST(StartupTest, WithLoggingOffARunWritesNothingAndStopsCleanly) {
    TTempDir home;
    const int port = FreePort();
    const std::string ini = "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\nWriteLog=0\r\n";
    WriteFileBytes(home.Path() / "Option.ini", ini);

    TServerProcess server(home.Path());
    server.Start(port);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();

    // The start line, a status line per part (the encoder has no lock-system folder, said as a warning
    // too; there is no database, which the settings do not use), and the stop line.
    const std::string home_ = home.Path().string();
    EXPECT_EQ(server.Stdout(),
              "门锁接口监听服务器已经启动...\n"
              "主目录: " +
                  home_ +
                  "\n"
                  "监听地址: 0.0.0.0:" +
                  std::to_string(port) +
                  "\n"
                  "门锁发卡器: 库 libICDLL.so，端口 COM1，打开失败，代码 1（系统路径不正确: ）\n"
                  "记录库: sqlite3 " +
                  home_ +
                  "/Client.mdb，无法使用: 数据库文件不存在或无法打开，新的主目录请先运行 keybridge "
                  "--create-database（Cannot establish connection to the database. unable to open database "
                  "file）（UseNativeDoorlockDb 和 SaveDoorlockRecord 都没有打开，用不到记录库）\n"
                  "接口监听服务器已经停止。\n");
    EXPECT_EQ(
        server.Stderr(),
        "keybridge: 警告: 门锁发卡器: 库 libICDLL.so，端口 COM1，打开失败，代码 1（系统路径不正确: ）\n");
    // No log, no database file, Option.ini untouched.
    EXPECT_EQ(FilesIn(home.Path()),
              (std::set<std::string>{"Option.ini", "keybridge.lock", "stdout.txt", "stderr.txt"}));
    EXPECT_EQ(ReadFileBytes(home.Path() / "Option.ini"), ini);
}

TEST(StartupTest, StartUpStepsAreLoggedInOrder) {
    TTempDir home;
    const int port = FreePort();
    WriteFileBytes(home.Path() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                                   "\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");

    TServerProcess server(home.Path());
    server.Start(port);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();

    // Step 4 finds no database (which the audit rows need) and says so; step 6 finds no lock-system folder;
    // then the start line with what start-up found, the status report's problems, and at the end the stop
    // line; nothing else is logged.
    const std::string device = "门锁发卡器: 库 libICDLL.so，端口 COM1，打开失败，代码 1（系统路径不正确: ）";
    const std::vector<std::string> entries = LogEntries(home.Path());
    ASSERT_EQ(entries.size(), 6u) << testing::PrintToString(entries);
    EXPECT_NE(entries[0].find("unable to open database file"), std::string::npos) << entries[0];
    EXPECT_EQ(entries[1], "串口打开失败: COM1");
    EXPECT_EQ(entries[2], std::string("keybridge ") + KEYBRIDGE_VERSION + " 已经启动: 主目录 " +
                              home.Path().string() + "，接口类型 door-lock，监听端口 " +
                              std::to_string(port) + "，" + device);
    EXPECT_EQ(entries[3], "警告: " + device);
    EXPECT_TRUE(entries[4].starts_with("警告: 记录库: sqlite3 ")) << entries[4];
    EXPECT_EQ(entries[5], "keybridge 已经停止");
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "Client.mdb"));
}

}  // namespace
