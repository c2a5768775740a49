// keybridge --port: the listener on the port the command line gives instead of the kind's setting; port 0
// is one the system chooses, which the status line says, so that a test never picks a port and hands it
// on.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/integration/ServeTestSupport.h"

namespace {

// The port of the status line "监听地址: 0.0.0.0:N", or 0.
int ListenedPort(const std::string& Stdout) {
    std::smatch match;
    return std::regex_search(Stdout, match, std::regex("监听地址: 0\\.0\\.0\\.0:(\\d+)\n"))
               ? std::stoi(match[1])
               : 0;
}

TEST(ListenPortTest, PortZeroServesWhereTheSystemChoseAndSaysWhere) {
    TDoorlockHome home;
    home.Prepare("");
    const std::string settings = ReadFileBytes(home.Home() / "Option.ini");
    TServerProcess server(home.Home(), {"--port", "0"});
    server.StartWhenPrinted("监听地址: ");
    const int port = ListenedPort(server.Stdout());
    ASSERT_GT(port, 0) << server.Stdout();
    EXPECT_NE(port, home.FPort);
    EXPECT_EQ(Exchange(port, FrameMessage(DoorRequest("ReadCard"))), DoorAnswer("500", "读卡失败", "0"));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(ReadFileBytes(home.Home() / "Option.ini"), settings) << "the port is not a setting";
}

TEST(ListenPortTest, CheckSaysThePortAndABadOneIsRefused) {
    TDoorlockHome home;
    home.Prepare("");
    const TProgramRun check =
        RunProgram({BuildProgram("keybridge"), "--home", home.Home().string(), "--port", "8899", "--check"});
    EXPECT_NE(check.Stdout.find("监听地址: 0.0.0.0:8899（--check 不启动监听）"), std::string::npos)
        << check.Stdout;
    for (const char* bad : {"65536", "-1", "x", "80x"}) {
        const TProgramRun run =
            RunProgram({BuildProgram("keybridge"), "--home", home.Home().string(), "--port", bad, "--check"});
        EXPECT_EQ(run.ExitCode, 2) << bad;
        EXPECT_EQ(run.Stderr,
                  "keybridge: --port 后面要写端口号，1 到 65535，或 0 表示由系统选一个\n用法见 keybridge "
                  "--help。\n");
    }
}

}  // namespace
