#include "host/LogFileUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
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
#include "tests/TestHome.h"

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

const std::string Stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

// The texts of a log file's entries; a line that is not one whole entry fails the test.
std::vector<std::string> EntryTexts(const std::string& FileName) {
    const std::regex entry(Stamp + "([^\r]*)\r");
    std::istringstream lines(GbkToUtf8(ReadFileBytes(FileName)));
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            texts.push_back(m[1]);
        else
            ADD_FAILURE() << "torn entry: " << line;
    }
    return texts;
}

// The sum of the counts of lost entries in Entries; every other entry must be one of the test's own.
int LostCounted(const std::vector<std::string>& Entries) {
    const std::regex count("有 (\\d+) 条日志未能写入");
    int lost = 0;
    for (const std::string& entry : Entries) {
        std::smatch m;
        if (std::regex_match(entry, m, count)) lost += std::stoi(m[1]);
    }
    return lost;
}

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
    EXPECT_TRUE(std::regex_match(GbkToUtf8(bytes), std::regex(Stamp + "完成一次操作\r\n" + Stamp +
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
    const std::regex entry(Stamp + "线程(\\d+) 条目(\\d+)\r");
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

// Text from outside (a request, a device, a database) cannot pass for an entry of its own: a line that
// begins like an entry gets a tab in front, control bytes are written as \xNN, all else stays as it is.
TEST(LogDefangTest, OutsideTextCannotForgeAnEntry) {
    const struct {
        std::string Text, Written;
    } cases[] = {
        {"收到消息: \r\n<R type=\"ReadCard\"/>", "收到消息: \r\n<R type=\"ReadCard\"/>"},
        {"收到消息: \r\n<a/>\r\n2024-01-31 10:00:00 完成一次操作",
         "收到消息: \r\n<a/>\r\n\t2024-01-31 10:00:00 完成一次操作"},
        {"x\n2024-01-31 forged\r2024-02-01 too", "x\n\t2024-01-31 forged\r\t2024-02-01 too"},
        {"2024-01-31 at the start follows the entry's own stamp",
         "2024-01-31 at the start follows the entry's own stamp"},
        {"\x1b[31mred\x07 bell\ttab\x7f", "\\x1B[31mred\\x07 bell\ttab\\x7F"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"2024-1-31 is no entry's start\n20240131 neither",
         "2024-1-31 is no entry's start\n20240131 neither"},
    };
    for (const auto& c : cases) EXPECT_EQ(TLogFile::Defanged(c.Text), c.Written) << c.Text;
}

TEST_F(LogFileTest, AForgedEntryStaysInsideTheRealOne) {
    Log.WriteLog("收到消息: \r\n<a/>\r\n2024-01-31 10:00:00 完成一次操作");
    ASSERT_TRUE(Log.WaitWritten(30s));
    const std::string text = GbkToUtf8(ReadFileBytes(Log.FileName));
    EXPECT_TRUE(std::regex_match(
        text, std::regex(Stamp + "收到消息: \r\n<a/>\r\n\t2024-01-31 10:00:00 完成一次操作\r\n")))
        << text;
}

// The file stays open between entries, yet an operator may move or delete it: an entry a quarter of a
// second later makes a new file under the name, for its owner and group only.
TEST_F(LogFileTest, AMovedOrDeletedFileIsMadeAgain) {
    // Entries until the file is there again: the log looks at its name only every quarter of a second.
    const auto writtenUntilMadeAgain = [&](const std::string& Text) {
        return WaitFor([&] {
            Log.WriteLog(Text);
            Log.WaitWritten(30s);
            return ReadFileBytes(Log.FileName).find(Text) != std::string::npos;
        });
    };
    Log.WriteLog("first");
    ASSERT_TRUE(Log.WaitWritten(30s));
    std::filesystem::rename(Log.FileName, Dir.Path() / "moved.LOG");
    EXPECT_TRUE(writtenUntilMadeAgain("second"));
    EXPECT_NE(ReadFileBytes(Dir.Path() / "moved.LOG").find("first"), std::string::npos);
    std::filesystem::remove(Log.FileName);
    EXPECT_TRUE(writtenUntilMadeAgain("third"));
    EXPECT_EQ(std::filesystem::status(Log.FileName).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// Another process holding a lock on the file does not stop an entry.
TEST_F(LogFileTest, AForeignLockHoldsNothingUp) {
    Log.WriteLog("before");
    ASSERT_TRUE(Log.WaitWritten(30s));
    const int foreign = ::open(Log.FileName.c_str(), O_RDONLY);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(::flock(foreign, LOCK_EX), 0);
    Log.WriteLog("while locked");
    EXPECT_TRUE(Log.WaitWritten(30s));  // not waiting for the lock
    ::close(foreign);
    EXPECT_NE(ReadFileBytes(Log.FileName).find("while locked"), std::string::npos);
}

// A full disk (here: a file size limit) loses entries whole, never half; the trouble is reported once, and
// once more when the log works again.
TEST_F(LogFileTest, AFullDiskLosesWholeEntriesAndSaysSoOnce) {
    Log.WriteLog("first entry");
    ASSERT_TRUE(Log.WaitWritten(30s));  // and its writer idle: the child has a log of its own
    const std::uintmax_t before = std::filesystem::file_size(Log.FileName);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // the limit applies to this process only
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit low{static_cast<rlim_t>(before + 50), limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &low);
        std::vector<std::string> reports;  // by the writer thread, seen here after WaitWritten
        SetLogTroubleSink([&](const std::string& Message) { reports.push_back(Message); });
        TLogFile log(Log.FileName);
        for (int i = 0; i < 5; ++i) log.WriteLog("an entry of some thirty bytes " + std::to_string(i));
        if (!log.WaitWritten(30s)) std::_Exit(2);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        log.WriteLog("after the disk was cleared");
        if (!log.WaitWritten(30s)) std::_Exit(2);
        const bool once = reports.size() == 2 && reports[0].find("无法写入") != std::string::npos &&
                          reports[1].find("又可以写入了") != std::string::npos;
        std::_Exit(once ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "trouble not reported exactly once and once back";
    const std::vector<std::string> entries = EntryTexts(Log.FileName);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "first entry");
    EXPECT_EQ(entries.back(), "after the disk was cleared");
    // None of the five fit; what fits is the count of those lost, which adds up to five.
    EXPECT_EQ(LostCounted(entries), 5) << testing::PrintToString(entries);
    EXPECT_TRUE(entries[entries.size() - 2].starts_with("有 ")) << testing::PrintToString(entries);
}

// The same on a real full file system: a small memory file system filled up, where the entry that meets
// the end is written in part. Needs the right to mount (root in CI); skipped elsewhere.
TEST_F(LogFileTest, AFullMemoryFileSystemKeepsEntriesWhole) {
    const std::filesystem::path mnt = Dir.Path() / "small";
    std::filesystem::create_directory(mnt);
    if (::mount("keybridge-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a memory file system here";
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};

    TLogFile small((mnt / "20240131.LOG").string());
    small.WriteLog("first entry");
    {  // every free page of the file system goes to a filler; the log keeps the rest of its own page
        std::ofstream filler(mnt / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    std::vector<std::string> reports;
    SetLogTroubleSink([&](const std::string& Message) { reports.push_back(Message); });
    for (int i = 0; i < 200; ++i) small.WriteLog("an entry of some forty bytes, number " + std::to_string(i));
    ASSERT_TRUE(small.WaitWritten(30s));
    std::filesystem::remove(mnt / "filler");
    small.WriteLog("after the disk was cleared");
    ASSERT_TRUE(small.WaitWritten(30s));
    SetLogTroubleSink(nullptr);

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("无法写入"), std::string::npos);
    EXPECT_NE(reports[1].find("又可以写入了"), std::string::npos);
    const std::vector<std::string> entries = EntryTexts(small.FileName);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "first entry");
    EXPECT_EQ(entries.back(), "after the disk was cleared");
    EXPECT_LT(entries.size(), 202u);  // the disk was full for some of them
    const auto written = std::count_if(entries.begin(), entries.end(), [](const std::string& E) {
        return E.starts_with("an entry of some");
    });
    EXPECT_EQ(written + LostCounted(entries), 200) << "every lost entry is counted";
}

// A log whose file is a named pipe that nobody reads yet: opening it blocks the writer, as a stalled disk
// does, until the test opens the other end.
class StalledLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
        std::signal(SIGPIPE, SIG_IGN);  // a writer let go after the test closed its end gets EPIPE
    }
    ~StalledLogTest() override {
        SetLogTroubleSink(nullptr);
        if (Reader >= 0) ::close(Reader);
    }

    // Opens the pipe's reading end, which lets the writer go on.
    void Unstall() {
        Reader = ::open(Pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(Reader, 0);
    }
    // The texts of the entries read from the pipe until one is Last (or the time is up).
    std::vector<std::string> ReadUntil(const std::string& Last) {
        const std::string end = Utf8ToGbk(" " + Last + "\r\n");
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!bytes.ends_with(end) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{Reader, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(Reader, buffer, sizeof buffer);
            if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(bytes.ends_with(end)) << GbkToUtf8(bytes);
        const std::regex entry(Stamp + "([^\r]*)\r\n");
        std::vector<std::string> texts;
        const std::string text = GbkToUtf8(bytes);
        for (std::sregex_iterator it(text.begin(), text.end(), entry), none; it != none; ++it)
            texts.push_back((*it)[1]);
        return texts;
    }
    std::vector<std::string> Reports() {
        std::lock_guard lock(ReportsMutex);
        return ReportList;
    }
    void CollectReports() {
        SetLogTroubleSink([this](const std::string& Message) {
            std::lock_guard lock(ReportsMutex);
            ReportList.push_back(Message);
        });
    }

    TTempDir Dir;
    const std::filesystem::path Pipe = Dir.Path() / "20240131.LOG";
    int Reader = -1;
    std::mutex ReportsMutex;
    std::vector<std::string> ReportList;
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
    Unstall();
    serving.join();
    EXPECT_TRUE(connection.AllWrittenAtAnswer);
    EXPECT_TRUE(log.WaitWritten(0ms)) << "the request's end waited for its last entry";
    EXPECT_EQ(ReadUntil("完成一次操作"),
              (std::vector<std::string>{"收到消息", "执行操作->", "完成一次操作"}));
    LogFile = nullptr;
}

// While the writer is held, callers go on at once; entries that find the queue full are lost and counted,
// and the count is logged where they would have been as soon as the writer gets through again.
TEST_F(StalledLogTest, AFullQueueCountsTheLostEntriesAndLogsTheCountWhenWritingWorksAgain) {
    CollectReports();
    TLogFile log(Pipe.string(), {.EntryWait = 50ms, .StopWait = 30s, .QueueBytes = 2000});
    constexpr int Entries = 200;
    for (int i = 0; i < Entries; ++i) log.WriteLog("stalled " + std::to_string(i));
    EXPECT_FALSE(log.WaitWritten(0ms));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find("写入停滞，日志开始丢失"), std::string::npos) << Reports()[0];

    Unstall();
    ASSERT_TRUE(log.WaitWritten(30s));
    log.WriteLog("after");
    const std::vector<std::string> texts = ReadUntil("after");
    // The entries that were queued, in order from the first, then the count of the rest, then the new one.
    ASSERT_GE(texts.size(), 3u);
    const std::size_t kept = texts.size() - 2;
    EXPECT_LT(kept, static_cast<std::size_t>(Entries));
    for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(texts[i], "stalled " + std::to_string(i));
    const std::string lost = std::to_string(Entries - kept);
    EXPECT_EQ(texts[kept], "有 " + lost + " 条日志未能写入");
    EXPECT_EQ(texts.back(), "after");
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_NE(Reports()[1].find("又可以写入了（" + lost + " 条日志未能写入）"), std::string::npos)
        << Reports()[1];
}

// What is still queued when the log goes is written first, in the order it was written.
TEST(LogShutdownTest, QueuedEntriesAreWrittenBeforeTheLogGoes) {
    TTempDir dir;
    const std::string file = (dir.Path() / "20240131.LOG").string();
    constexpr int Entries = 2000;
    {
        TLogFile log(file, {.EntryWait = 0ms});  // callers never wait: most entries are still queued
        for (int i = 0; i < Entries; ++i) log.WriteLog("entry " + std::to_string(i));
    }
    std::vector<std::string> expected;
    for (int i = 0; i < Entries; ++i) expected.push_back("entry " + std::to_string(i));
    EXPECT_EQ(EntryTexts(file), expected);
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
    Unstall();  // the writer let go ends by itself
}

}  // namespace
