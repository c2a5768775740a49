// The record link beside the listener, in this process: what the status report and the window's status bar
// say of it as a PMS comes and goes, and when it cannot start. A PMS of the client library over loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "base/DateTime.h"
#include "client/RecordConnection.h"
#include "doorlock/LockLinkOption.h"
#include "doorlock/LockLinkServer.h"
#include "host/StatusReport.h"
#include "host/WindowStatus.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "wire/LockRecordFramer.h"

namespace {

using TClock = std::chrono::steady_clock;

class LockLinkServerTest : public ::testing::Test {
protected:
    void Load(const std::string& LinkLines) {
        WriteFileBytes(FHome.Path() / "Option.ini", "[LockLink]\r\n" + LinkLines);
        FProcess.emplace(FHome.Path(), false);
        FOption.emplace((FHome.Path() / "Option.ini").string());
        FOption->Load();
    }

    static std::vector<std::string> Lines(TStatusPart Part) {
        std::vector<std::string> lines;
        for (const TStatusLine& line : StatusReport())
            if (line.Part == Part) lines.push_back(line.Text + (line.Problem ? " (problem)" : ""));
        return lines;
    }

    TTempDir FHome;
    std::optional<TProcessGuard> FProcess;
    std::optional<TLockLinkOption> FOption;
};

// The PMS's start: LS, the description up to keybridge's LA, LA.
void StartLink(TRecordConnection& Connection) {
    const auto deadline = TClock::now() + std::chrono::seconds(60);
    Connection.Send("\x02LS|\x03", deadline);
    TLockRecordFramer framer;
    for (std::string record; record.rfind("LA|", 0) != 0;) {
        if (framer.Next(record) != TFramer::TResult::Ready) {
            framer.Append(Connection.Receive(deadline));
            record.clear();
        }
        ASSERT_LT(TClock::now(), deadline);
    }
    Connection.Send("\x02LA|\x03", deadline);
}

TEST_F(LockLinkServerTest, TheWindowFollowsThePmsComingAndGoing) {
    Load("Mode=listen\r\nPort=0\r\n");
    TLockLinkServer server(*FOption);
    server.Start();
    std::smatch port;
    const std::string where = server.Where();
    ASSERT_TRUE(std::regex_match(where, port, std::regex("门锁记录链路: 监听 0\\.0\\.0\\.0:(\\d+)")))
        << where;
    EXPECT_EQ(Lines(TStatusPart::Link), std::vector<std::string>{where});
    const auto problems = [] { return CurrentWindowStatus().AllProblems; };
    EXPECT_EQ(problems(), where + "，未建立（PMS 没有连接）");

    {
        asio::io_context context;
        const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                               static_cast<std::uint16_t>(std::stoi(port[1])));
        TRecordConnection pms =
            TRecordConnection::Connect(context, endpoint, TClock::now() + std::chrono::seconds(60));
        StartLink(pms);
        EXPECT_TRUE(WaitFor([&] { return problems().empty(); })) << problems();
        EXPECT_NE(CurrentWindowStatus().Working.find(where + "，已建立（PMS 127.0.0.1）"), std::string::npos)
            << CurrentWindowStatus().Working;
    }
    EXPECT_TRUE(WaitFor([&] { return problems() == where + "，未建立（PMS 没有连接）"; })) << problems();

    server.Stop();
    EXPECT_EQ(problems(), "");
    EXPECT_EQ(server.Where(), "");
}

TEST_F(LockLinkServerTest, ALinkThatCannotStartIsAProblemAndNothingElse) {
    const struct {
        const char* Lines;
        const char* Problem;
    } cases[] = {
        {"Mode=listen\r\nCodePage=Big5\r\n",
         "门锁记录链路没有启动: Option.ini [LockLink] CodePage=Big5 既不是 GBK 也不是 UTF-8 (problem)"},
        {"Mode=connect\r\n", "门锁记录链路没有启动: Option.ini [LockLink] PmsAddress= 不是 HOST:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines);
        FProcess.reset();
        Load(c.Lines);
        TLockLinkServer server(*FOption);
        server.Start();
        ASSERT_EQ(Lines(TStatusPart::Link).size(), 1u);
        EXPECT_EQ(Lines(TStatusPart::Link)[0].rfind(c.Problem, 0), 0u) << Lines(TStatusPart::Link)[0];
        EXPECT_EQ(server.Where(), "");
        server.Stop();
    }

    // A port another program holds: the listener's reason.
    FProcess.reset();
    asio::io_context context;
    asio::ip::tcp::acceptor holder(context, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    const int held = holder.local_endpoint().port();
    Load("Mode=listen\r\nPort=" + std::to_string(held) + "\r\n");
    TLockLinkServer server(*FOption);
    server.Start();
    ASSERT_EQ(Lines(TStatusPart::Link).size(), 1u);
    const std::string problem = StatusReport().back().Text;
    EXPECT_EQ(problem.rfind("门锁记录链路没有启动: 无法在端口 " + std::to_string(held) + " 上监听: ", 0), 0u)
        << problem;
    EXPECT_TRUE(StatusReport().back().Problem);
    EXPECT_EQ(CurrentWindowStatus().AllProblems, problem);
}

TEST_F(LockLinkServerTest, CheckSaysWhereTheLinkWouldBe) {
    Load("Mode=connect\r\nPmsAddress=10.0.0.5:5010\r\nAliveSeconds=0\r\n");
    CheckLockLink(*FOption);
    EXPECT_EQ(Lines(TStatusPart::Link),
              std::vector<std::string>{"门锁记录链路: 连接 PMS 10.0.0.5:5010（--check 不连接）"});
    ASSERT_EQ(Lines(TStatusPart::Settings).size(), 1u);
    EXPECT_NE(Lines(TStatusPart::Settings)[0].find("AliveSeconds=0"), std::string::npos);
}

}  // namespace
