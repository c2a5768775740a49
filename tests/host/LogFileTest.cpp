#include "host/LogFileUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/TextCodec.h"
#include "host/MessageHandler.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"
#include "tests/base/LogTestSupport.h"
#include "tests/base/TempDir.h"

namespace {

using namespace std::chrono_literals;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { SysOption = &Sys; }
    void TearDown() override { SysOption = nullptr; }

    TTempDir Dir;
    TSysOption Sys{(Dir.Path() / "Option.ini").string()};
    TLogFile Log{TLogFile::FileNameFor(Dir.Path(), Now())};
};

TEST_F(LogFileTest, FileIsNamedAfterTheStartDay) {
    EXPECT_EQ(TLogFile::FileNameFor("/srv/kb", EncodeDateTime(2024, 1, 31, 23, 59, 0, 0)),
              "/srv/kb/20240131.LOG");
    // A log created before midnight keeps its file after it.
    TLogFile yesterday(TLogFile::FileNameFor(Dir.Path(), IncMinute(Now(), -24 * 60)));
    yesterday.WriteLog("late entry");
    ASSERT_TRUE(yesterday.WaitWritten(30s));
    EXPECT_EQ(ReadFileBytes(yesterday.FileName).find("late entry"), 20u);
    EXPECT_FALSE(std::filesystem::exists(Log.FileName));
}

TEST_F(LogFileTest, EntryIsStampTextAndCrLf) {
    Log.WriteLog("完成一次操作");
    Log.WriteLog("收到消息: \r\n<Req type=\"ReadCard\"/>");
    ASSERT_TRUE(Log.WaitWritten(30s));
    const std::string bytes = ReadFileBytes(Log.FileName);
    EXPECT_NE(bytes.find(Utf8ToGbk("完成一次操作")), std::string::npos);
    EXPECT_EQ(bytes.find("完成一次操作"), std::string::npos) << "the file holds GBK, not UTF-8";
    EXPECT_TRUE(std::regex_match(GbkToUtf8(bytes), std::regex(LogStamp + "完成一次操作\r\n" + LogStamp +
                                                              "收到消息: \r\n<Req type=\"ReadCard\"/>\r\n")))
        << GbkToUtf8(bytes);
}

TEST_F(LogFileTest, NothingIsCreatedWhileLoggingIsOff) {
    Sys.WriteLog = false;
    Log.WriteLog("entry");
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
    Sys.WriteLog = true;
    Log.WriteLog("entry");
    ASSERT_TRUE(Log.WaitWritten(30s));
    EXPECT_TRUE(std::filesystem::exists(Log.FileName));
}

TEST_F(LogFileTest, UnwritableFileLosesTheEntrySilently) {
    TLogFile bad((Dir.Path() / "missing-folder" / "20240131.LOG").string());
    EXPECT_NO_THROW(bad.WriteLog("lost"));
}

TEST_F(LogFileTest, ConcurrentWritersLoseAndTearNothing) {
    constexpr int Threads = 8, Entries = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < Entries; ++i)
                Log.WriteLog("线程" + std::to_string(t) + " 条目" + std::to_string(i));
        });
    }
    for (auto& w : writers) w.join();
    ASSERT_TRUE(Log.WaitWritten(30s));

    std::istringstream lines(GbkToUtf8(ReadFileBytes(Log.FileName)));
    const std::regex entry(LogStamp + "线程(\\d+) 条目(\\d+)\r");
    std::set<std::pair<int, int>> seen;
    std::map<int, int> last;  // each thread's entries come in the order it wrote them
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << "torn line: " << line;
        const int thread = std::stoi(m[1]), number = std::stoi(m[2]);
        seen.insert({thread, number});
        EXPECT_EQ(number, last.contains(thread) ? last[thread] + 1 : 0) << line;
        last[thread] = number;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Threads * Entries));
}

// A log whose file is a named pipe that nobody reads yet (TStalledLogFile).
class StalledLogTest : public ::testing::Test {
protected:
    ~StalledLogTest() override { SetLogTroubleSink(nullptr); }

    TStalledLogFile Stalled;
    const std::filesystem::path& Pipe = Stalled.Path();
};

// A thread that serves a request queues its entries without waiting for each, even while the writer is
// held; its answer waits until they are in the file, and the request's end waits for the rest.
TEST_F(StalledLogTest, ARequestsEntriesAreInTheFileBeforeItsAnswerGoesOut) {
    TLogFile log(Pipe.string(), {.EntryWait = 30s});
    struct TRequest : TRequestContext {
        bool PeerGone() const override { return false; }
        bool Stopping() const override { return false; }
    } request;
    struct TAnswerWatch : TConnection {
        explicit TAnswerWatch(const TLogFile& Log) : Log(Log) {}
        void Write(std::string_view) override { AllWrittenAtAnswer = Log.WaitWritten(0ms); }
        const TLogFile& Log;
        std::atomic<bool> AllWrittenAtAnswer{false};
    } connection(log);
    LogFile = &log;
    std::atomic<bool> queued{false};
    std::thread serving([&] {
        const TRequestScope scope(request);
        WriteLog("收到消息");
        WriteLog("执行操作->");
        queued = true;
        SendDocument(connection, "<DoorResponse></DoorResponse>", true);
        WriteLog("完成一次操作");
    });
    ASSERT_TRUE(WaitFor([&] { return queued.load(); }))
        << "the entries were queued while the writer was held";
    Stalled.Unstall();
    serving.join();
    EXPECT_TRUE(connection.AllWrittenAtAnswer);
    EXPECT_TRUE(log.WaitWritten(0ms)) << "the request's end waited for its last entry";
    EXPECT_EQ(Stalled.ReadUntil("完成一次操作"),
              (std::vector<std::string>{"收到消息", "执行操作->", "完成一次操作"}));
    LogFile = nullptr;
}

// A writer that stays held does not hold up the end: after the stop limit the number of entries not
// written is said on standard error.
TEST_F(StalledLogTest, AHeldWriterDoesNotHoldUpTheEndAndTheUnwrittenAreCounted) {
    testing::internal::CaptureStderr();
    {
        TLogFile log(Pipe.string(), {.EntryWait = 50ms, .StopWait = 200ms});
        for (int i = 0; i < 3; ++i) log.WriteLog("never written " + std::to_string(i));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("keybridge: 日志文件 " + Pipe.string() + " 有 3 条日志没有写入\n"), std::string::npos)
        << said;
    Stalled.Unstall();  // the writer let go ends by itself
}

}  // namespace
