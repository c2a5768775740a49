// The log's writer against what a POSIX system can do to it: a foreign lock, a full disk, a file system
// filled up, a file that blocks its writer (a named pipe nobody reads yet, as a stalled disk does).

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/LogWriter.h"
#include "base/TextCodec.h"
#include "tests/base/LogTestSupport.h"
#include "tests/base/TempDir.h"

namespace {

using namespace std::chrono_literals;

// ThreadSanitizer cannot follow a child of a process with threads (the log's writer is one).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool ForkWithThreads = false;
#else
constexpr bool ForkWithThreads = true;
#endif
#else
constexpr bool ForkWithThreads = true;
#endif

class LogWriterPosixTest : public ::testing::Test {
protected:
    TTempDir Dir;
    const std::filesystem::path File = Dir.Path() / "20240131.LOG";
    TLogWriter Log{OneLogFile(File), "test"};
};

// Another process holding a lock on the file does not stop an entry.
TEST_F(LogWriterPosixTest, AForeignLockHoldsNothingUp) {
    Log.Write("before");
    ASSERT_TRUE(Log.WaitWritten(30s));
    const int foreign = ::open(File.c_str(), O_RDONLY);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(::flock(foreign, LOCK_EX), 0);
    Log.Write("while locked");
    EXPECT_TRUE(Log.WaitWritten(30s));  // not waiting for the lock
    ::close(foreign);
    EXPECT_NE(ReadFileBytes(File).find("while locked"), std::string::npos);
}

// A new file is its owner's and group's to read, nobody else's.
TEST_F(LogWriterPosixTest, ANewFileIsForItsOwnerAndGroup) {
    Log.Write("entry");
    ASSERT_TRUE(Log.WaitWritten(30s));
    EXPECT_EQ(std::filesystem::status(File).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// A full disk (here: a file size limit) loses entries whole, never half; the trouble is reported once, and
// once more when the log works again.
TEST_F(LogWriterPosixTest, AFullDiskLosesWholeEntriesAndSaysSoOnce) {
    if (!ForkWithThreads) GTEST_SKIP() << "a child of a process with threads under ThreadSanitizer";
    Log.Write("first entry");
    ASSERT_TRUE(Log.WaitWritten(30s));  // and its writer idle: the child has a log of its own
    const std::uintmax_t before = std::filesystem::file_size(File);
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
        const TLogWriter log(OneLogFile(File), "test");
        for (int i = 0; i < 5; ++i) log.Write("an entry of some thirty bytes " + std::to_string(i));
        if (!log.WaitWritten(30s)) std::_Exit(2);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        log.Write("after the disk was cleared");
        if (!log.WaitWritten(30s)) std::_Exit(2);
        const bool once = reports.size() == 2 && reports[0].find("无法写入") != std::string::npos &&
                          reports[1].find("又可以写入了") != std::string::npos;
        std::_Exit(once ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "trouble not reported exactly once and once back";
    const std::vector<std::string> entries = LogEntryTexts(ReadFileBytes(File));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "first entry");
    EXPECT_EQ(entries.back(), "after the disk was cleared");
    // None of the five fit; what fits is the count of those lost, which adds up to five.
    EXPECT_EQ(LostEntriesCounted(entries), 5) << testing::PrintToString(entries);
    EXPECT_TRUE(entries[entries.size() - 2].starts_with("有 ")) << testing::PrintToString(entries);
}

// The same on a real full file system: a small memory file system filled up, where the entry that meets
// the end is written in part. Needs the right to mount (root in CI); skipped elsewhere.
TEST(LogWriterFullFileSystemTest, AFullMemoryFileSystemKeepsEntriesWhole) {
    TTempDir dir;
    const std::filesystem::path mnt = dir.Path() / "small";
    std::filesystem::create_directory(mnt);
    if (::mount("keybridge-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a memory file system here";
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};

    const std::filesystem::path file = mnt / "20240131.LOG";
    const TLogWriter small(OneLogFile(file), "test");
    small.Write("first entry");
    ASSERT_TRUE(small.WaitWritten(30s));
    {  // every free page of the file system goes to a filler; the log keeps the rest of its own page
        std::ofstream filler(mnt / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    std::vector<std::string> reports;
    SetLogTroubleSink([&](const std::string& Message) { reports.push_back(Message); });
    for (int i = 0; i < 200; ++i) small.Write("an entry of some forty bytes, number " + std::to_string(i));
    ASSERT_TRUE(small.WaitWritten(30s));
    std::filesystem::remove(mnt / "filler");
    small.Write("after the disk was cleared");
    ASSERT_TRUE(small.WaitWritten(30s));
    SetLogTroubleSink(nullptr);

    // The trouble, and its end. Where a batch that happens to be small enough still fits in the file's
    // last page between two that do not, the log works again meanwhile and says so, and the trouble comes
    // again: how often depends on how the entries fell into batches.
    ASSERT_GE(reports.size(), 2u);
    ASSERT_EQ(reports.size() % 2, 0u) << testing::PrintToString(reports);
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_NE(reports[i].find(i % 2 == 0 ? "无法写入" : "又可以写入了"), std::string::npos) << reports[i];
    const std::vector<std::string> entries = LogEntryTexts(ReadFileBytes(file));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "first entry");
    EXPECT_EQ(entries.back(), "after the disk was cleared");
    EXPECT_LT(entries.size(), 202u);  // the disk was full for some of them
    const auto written = std::count_if(entries.begin(), entries.end(), [](const std::string& E) {
        return E.starts_with("an entry of some");
    });
    EXPECT_EQ(written + LostEntriesCounted(entries), 200) << "every lost entry is counted";
}

// A log whose file is a named pipe that nobody reads yet (TStalledLogFile), and the trouble sink's reports.
class StalledLogWriterTest : public ::testing::Test {
protected:
    ~StalledLogWriterTest() override { SetLogTroubleSink(nullptr); }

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

    TStalledLogFile Stalled;
    const std::filesystem::path& Pipe = Stalled.Path();
    std::mutex ReportsMutex;
    std::vector<std::string> ReportList;
};

// While the writer is held, callers go on at once; entries that find the queue full are lost and counted,
// and the count is logged where they would have been as soon as the writer gets through again.
TEST_F(StalledLogWriterTest, AFullQueueCountsTheLostEntriesAndLogsTheCountWhenWritingWorksAgain) {
    CollectReports();
    const TLogWriter log(OneLogFile(Pipe), "test", {.EntryWait = 50ms, .StopWait = 30s, .QueueBytes = 2000});
    constexpr int Entries = 200;
    for (int i = 0; i < Entries; ++i) log.AwaitEntry(log.Write("stalled " + std::to_string(i)));
    EXPECT_FALSE(log.WaitWritten(0ms));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find("写入停滞，日志开始丢失"), std::string::npos) << Reports()[0];

    Stalled.Unstall();
    ASSERT_TRUE(log.WaitWritten(30s));
    log.Write("after");
    const std::vector<std::string> texts = Stalled.ReadUntil("after");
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

// A writer that stays held does not hold up the end: after the stop limit the number of entries not
// written is said on standard error, after the program's name.
TEST_F(StalledLogWriterTest, AHeldWriterDoesNotHoldUpTheEndAndTheUnwrittenAreCounted) {
    testing::internal::CaptureStderr();
    {
        const TLogWriter log(OneLogFile(Pipe), "encoder-host", {.EntryWait = 50ms, .StopWait = 200ms});
        for (int i = 0; i < 3; ++i) log.AwaitEntry(log.Write("never written " + std::to_string(i)));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("encoder-host: 日志文件 " + Pipe.string() + " 有 3 条日志没有写入\n"),
              std::string::npos)
        << said;
    Stalled.Unstall();  // the writer let go ends by itself
}

// Entries of two days that wait in one batch (the writer held by the first day's file) are written to
// their own days' files, in order, when the writer gets through.
TEST_F(StalledLogWriterTest, ABatchAcrossMidnightGoesToTheFilesOfItsDays) {
    std::atomic<TDateTime> moment = EncodeDateTime(2024, 1, 31, 23, 59, 59, 0);
    const std::filesystem::path nextDay = Pipe.parent_path() / "20240201.LOG";
    const TLogWriter log(
        [&](std::string_view Day) {
            return Day == "20240131" ? Pipe : Pipe.parent_path() / (std::string(Day) + ".LOG");
        },
        "test", {.EntryWait = 0ms}, [&] { return moment.load(); });
    log.Write("held at the open");
    ASSERT_FALSE(log.WaitWritten(200ms));  // the writer is in the pipe's open with the first entry
    log.Write("queued before midnight");
    moment = EncodeDateTime(2024, 2, 1, 0, 0, 1, 0);
    log.Write("queued after midnight");
    Stalled.Unstall();
    EXPECT_EQ(Stalled.ReadUntil("queued before midnight"),
              (std::vector<std::string>{"held at the open", "queued before midnight"}));
    ASSERT_TRUE(log.WaitWritten(30s));
    EXPECT_EQ(GbkToUtf8(ReadFileBytes(nextDay)), "2024-02-01 00:00:01 queued after midnight\r\n");
}

}  // namespace
