#include "host/LogFileUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "host/Globals.h"
#include "host/SysOptionUnit.h"
#include "host/TextCodec.h"
#include "tests/TestHome.h"

namespace {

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

TEST_F(LogFileTest, FileIsNamedAfterTheStartDay) {
    EXPECT_EQ(TLogFile::FileNameFor("/srv/kb", EncodeDateTime(2024, 1, 31, 23, 59, 0, 0)),
              "/srv/kb/20240131.LOG");
    // A log created before midnight keeps its file after it.
    TLogFile yesterday(TLogFile::FileNameFor(Dir.Path(), IncMinute(Now(), -24 * 60)));
    yesterday.WriteLog("late entry");
    EXPECT_EQ(ReadFileBytes(yesterday.FileName).find("late entry"), 20u);
    EXPECT_FALSE(std::filesystem::exists(Log.FileName));
}

TEST_F(LogFileTest, EntryIsStampTextAndCrLf) {
    Log.WriteLog("完成一次操作");
    Log.WriteLog("收到消息: \r\n<Req type=\"ReadCard\"/>");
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

    std::istringstream lines(GbkToUtf8(ReadFileBytes(Log.FileName)));
    const std::regex entry(Stamp + "线程(\\d+) 条目(\\d+)\r");
    std::set<std::pair<int, int>> seen;
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << "torn line: " << line;
        seen.insert({std::stoi(m[1]), std::stoi(m[2])});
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
            return ReadFileBytes(Log.FileName).find(Text) != std::string::npos;
        });
    };
    Log.WriteLog("first");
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
    const int foreign = ::open(Log.FileName.c_str(), O_RDONLY);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(::flock(foreign, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    Log.WriteLog("while locked");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));  // not waiting for the lock
    ::close(foreign);
    EXPECT_NE(ReadFileBytes(Log.FileName).find("while locked"), std::string::npos);
}

// A full disk (here: a file size limit) loses entries whole, never half; the trouble is reported once, and
// once more when the log works again.
TEST_F(LogFileTest, AFullDiskLosesWholeEntriesAndSaysSoOnce) {
    Log.WriteLog("first entry");
    const std::uintmax_t before = std::filesystem::file_size(Log.FileName);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // the limit applies to this process only
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit low{static_cast<rlim_t>(before + 50), limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &low);
        std::vector<std::string> reports;
        SetLogTroubleSink([&](const std::string& Message) { reports.push_back(Message); });
        for (int i = 0; i < 5; ++i) Log.WriteLog("an entry of some thirty bytes " + std::to_string(i));
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Log.WriteLog("after the disk was cleared");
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
    EXPECT_LE(entries.size(), 4u);  // most of the five were lost, whole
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
    std::filesystem::remove(mnt / "filler");
    small.WriteLog("after the disk was cleared");
    SetLogTroubleSink(nullptr);

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("无法写入"), std::string::npos);
    EXPECT_NE(reports[1].find("又可以写入了"), std::string::npos);
    const std::vector<std::string> entries = EntryTexts(small.FileName);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "first entry");
    EXPECT_EQ(entries.back(), "after the disk was cleared");
    EXPECT_LT(entries.size(), 202u);  // the disk was full for some of them
}

}  // namespace
