// What a window shows of the running program, without a window: the status lines with their probes, the
// status bar's contents, the log lines a click wrote, and the listener that tries its port again.

#include "host/WindowStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/BaseDoorlockUnit.h"
#include "host/InterfaceKind.h"
#include "host/ProcessState.h"
#include "host/RetryingListener.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/LoopbackClient.h"

namespace {

using namespace std::chrono_literals;

struct TMemo : TStatusSink {
    std::vector<std::string> Lines;
    void AppendStatusLine(const std::string& Line) override { Lines.push_back(Line); }
};

class WindowStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        FPort = FreePort();
        WriteFileBytes(FHome.Path() / "Option.ini",
                       "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FPort) + "\r\n");
        FProcess = std::make_unique<TProcessGuard>(FHome.Path(), false);
        InterfaceKind = 1;
        Doorlock = &FDevice;
    }
    void TearDown() override { FProcess.reset(); }

    std::vector<std::string> Log() const {
        (void)ReadTodaysLog(FHome.Path());  // waits for what this process queued
        return LogEntries(FHome.Path());
    }
    TListenerSettings Settings() const { return ListenerSettingsFor(*FindInterfaceKind(1)); }

    TTempDir FHome;
    std::unique_ptr<TProcessGuard> FProcess;
    TFakeDoorlock FDevice;  // reads card 42
    int FPort = 0;
};

std::vector<std::string> Texts(const std::vector<TStatusLine>& Lines) {
    std::vector<std::string> texts;
    for (const TStatusLine& line : Lines) texts.push_back((line.Problem ? "! " : "") + line.Text);
    return texts;
}

// A probe stands for start-up's lines of its part and prefix: what it says replaces them; when it says
// nothing, a line that was fine at start stands and a problem of it is resolved.
TEST_F(WindowStatusTest, ProbesStandForTheLinesOfTheirPrefix) {
    struct TCase {
        const char* Name;
        bool StartProblem;                  // the line start-up reported
        std::optional<std::string> Probe;   // what the probe finds now
        std::string Describe;               // what it says meanwhile
        std::vector<std::string> Expected;  // the device's lines now
    };
    const TCase cases[] = {
        {"fine, nothing found", false, std::nullopt, "", {"门锁发卡器: 已打开"}},
        {"fine, then a problem", false, "门锁发卡器: 没有应答", "", {"! 门锁发卡器: 没有应答"}},
        {"a problem, resolved", true, std::nullopt, "", {}},
        {"a problem, resolved and described",
         true,
         std::nullopt,
         "门锁发卡器: 又打开了",
         {"门锁发卡器: 又打开了"}},
        {"a problem that lasts",
         true,
         "门锁发卡器: 仍然打不开",
         "门锁发卡器: 不该出现",
         {"! 门锁发卡器: 仍然打不开"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearStatusReport();
        ReportStatus(TStatusPart::Device,
                     "手牌设备: 可用");  // another prefix: stands whatever the probe says
        ReportStatus(TStatusPart::Device, c.StartProblem ? "门锁发卡器: 打开失败" : "门锁发卡器: 已打开",
                     c.StartProblem);
        ReportStatus(TStatusPart::Home, "主目录: /srv/desk");
        const TStatusProbe probe(
            TStatusPart::Device, "门锁发卡器: ", [&c] { return c.Probe; }, [&c] { return c.Describe; });
        std::vector<std::string> expected = {"主目录: /srv/desk", "手牌设备: 可用"};
        expected.insert(expected.end(), c.Expected.begin(), c.Expected.end());
        EXPECT_EQ(Texts(CurrentStatusLines()), expected);
        const bool problem = c.Probe.has_value();
        EXPECT_EQ(CurrentProblems(),
                  problem ? std::vector<std::string>{*c.Probe} : std::vector<std::string>{});
    }
}

// The status bar: the problems (at most a few lines, the rest counted), what works, and the request served
// last; the home and the settings are not part of it.
TEST_F(WindowStatusTest, TheStatusBarSaysWhatWorksAndWhatDoesNot) {
    ClearStatusReport();
    EXPECT_EQ(CurrentWindowStatus().Working, "");
    EXPECT_EQ(CurrentWindowStatus().LastOperation, "");
    ReportStatus(TStatusPart::Home, "主目录: /srv/desk");
    ReportStatus(TStatusPart::Listener, "监听地址: 0.0.0.0:8886");
    ReportStatus(TStatusPart::Device, "门锁发卡器: 库 libICDLL.so，端口 COM1，已打开");
    ReportStatus(TStatusPart::Database, "记录库: sqlite3 /srv/desk/Client.mdb，已连接");
    NoteLastOperation("房间(15)发卡成功，卡号 20152403151420", true);
    const TWindowStatus fine = CurrentWindowStatus();
    const std::optional<TLastOperation> last = LastOperation();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->Succeeded);
    EXPECT_EQ(fine.Working,
              "监听地址: 0.0.0.0:8886 | 门锁发卡器: 库 libICDLL.so，端口 COM1，已打开 | 记录库: sqlite3 "
              "/srv/desk/Client.mdb，已连接");
    EXPECT_EQ(fine.LastOperation, "上次操作: " + FormatDateTime("hh:nn:ss", last->Time) +
                                      " 房间(15)发卡成功，卡号 20152403151420");
    EXPECT_FALSE(fine.LastOperationFailed);
    EXPECT_TRUE(fine.ProblemLines.empty());
    EXPECT_EQ(fine.AllProblems, "");

    for (int i = 1; i <= 6; ++i) ReportStatus(TStatusPart::Settings, "问题 " + std::to_string(i), true);
    SetLiveProblem("log", "日志文件无法写入");
    const TWindowStatus broken = CurrentWindowStatus();
    EXPECT_EQ(broken.ProblemLines,
              (std::vector<std::string>{"问题 1", "问题 2", "问题 3", "另有 4 个问题（全文见提示）"}));
    EXPECT_EQ(broken.AllProblems, "问题 1\n问题 2\n问题 3\n问题 4\n问题 5\n问题 6\n日志文件无法写入");
    EXPECT_EQ(broken.Working, fine.Working);
    NoteLastOperation("读卡失败", false);
    EXPECT_TRUE(CurrentWindowStatus().LastOperationFailed);
    EXPECT_TRUE(CurrentWindowStatus().LastOperation.ends_with(" 读卡失败"));
    ClearStatusReport();
    EXPECT_FALSE(LastOperation());
}

TEST_F(WindowStatusTest, ProblemLinesToShowKeepAtMostTheirNumber) {
    const std::vector<std::string> three = {"a", "b", "c"};
    EXPECT_EQ(ProblemLinesToShow({}, 4), std::vector<std::string>{});
    EXPECT_EQ(ProblemLinesToShow(three, 3), three);
    EXPECT_EQ(ProblemLinesToShow(three, 2), (std::vector<std::string>{"a", "另有 2 个问题（全文见提示）"}));
    EXPECT_EQ(ProblemLinesToShow(three, 0), std::vector<std::string>{"另有 3 个问题（全文见提示）"});
}

// A capture keeps what its thread logs; diverted, the entries reach the log only when released. Other
// threads' entries are theirs.
TEST_F(WindowStatusTest, LogCapturesKeepOrHoldTheirThreadsEntries) {
    {
        const TLogCapture keep;
        WriteLog("kept 1");
        std::thread([] { WriteLog("other thread"); }).join();
        {
            TLogCapture divert(TLogCapture::Divert);
            WriteLog("held");
            EXPECT_EQ(divert.Lines(), std::vector<std::string>{"held"});
            const std::vector<std::string> log = Log();
            EXPECT_EQ(std::count(log.begin(), log.end(), "held"), 0);
        }
        {
            TLogCapture divert(TLogCapture::Divert);
            WriteLog("released");
            divert.Release();
            WriteLog("kept 2");  // after the release, the outer capture's again
        }
        // The released entry is written as any other, so the outer capture has it.
        EXPECT_EQ(keep.Lines(), (std::vector<std::string>{"kept 1", "released", "kept 2"}));
    }
    WriteLog("uncaptured");
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"kept 1", "other thread", "released", "kept 2", "uncaptured"}));
}

// The port held by another program: the first start says why (memo, log, error) and the status has the
// problem; tries while it is held add nothing; once released, the next try serves, says so once, and the
// status has the address instead.
TEST_F(WindowStatusTest, AListenerWhosePortIsTakenServesOnceItIsFree) {
    TPortHolder holder(FPort);
    TMemo memo;
    const std::string failure =
        "无法在端口 " + std::to_string(FPort) + " 上监听: 端口已被占用（Address already in use）";
    {
        TRetryingListener listener(memo, Settings(), 250ms);
        EXPECT_THROW(listener.StartServer(), std::runtime_error);
        EXPECT_FALSE(listener.Serving());
        EXPECT_EQ(CurrentProblems(), std::vector<std::string>{failure + "（每 250 毫秒重试一次）"});
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(listener.Retry());
        EXPECT_EQ(memo.Lines, (std::vector<std::string>{"门锁接口监听服务器已经启动...", failure}));
        EXPECT_EQ(Log(), std::vector<std::string>{failure});

        holder.Release();
        EXPECT_TRUE(listener.Retry());
        EXPECT_TRUE(listener.Serving());
        EXPECT_TRUE(listener.Retry());  // serving: nothing more to do
        const std::string freed = "端口 " + std::to_string(FPort) + " 已空出，门锁接口监听服务器已经启动...";
        EXPECT_EQ(memo.Lines, (std::vector<std::string>{"门锁接口监听服务器已经启动...", failure, freed}));
        EXPECT_EQ(Log(), (std::vector<std::string>{failure, freed}));
        EXPECT_TRUE(CurrentProblems().empty());
        EXPECT_EQ(Texts(CurrentStatusLines()),
                  (std::vector<std::string>{"主目录: " + FHome.Path().string(),
                                            "监听地址: 0.0.0.0:" + std::to_string(FPort)}));
        EXPECT_EQ(Exchange(FPort, FrameMessage("<DoorRequest type=\"ReadCard\"/>")),
                  DoorAnswer("200", "读卡成功", "42"));
        listener.StopServer();
    }
    EXPECT_EQ(memo.Lines.back(), "接口监听服务器已经停止。");
    EXPECT_EQ(CurrentStatusLines().size(), 1u);  // the home's line: the listener's went with it
}

}  // namespace
