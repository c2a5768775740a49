// Retention of the daily logs: which names count as a daily log, which of them go, the daily run on its
// own thread, the LogKeepDays setting, and keybridge deleting old logs as it starts.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/DateTime.h"
#include "base/IniFile.h"
#include "base/TextCodec.h"
#include "host/LogFileUnit.h"
#include "host/LogRetention.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

TEST(LogRetentionTest, OnlyExactDailyLogNamesWithARealDateHaveADate) {
    EXPECT_EQ(DailyLogDate("20240315.LOG"), year_month_day(year(2024), month(3), day(15)));
    EXPECT_EQ(DailyLogDate("20240229.LOG"), year_month_day(year(2024), month(2), day(29)));
    EXPECT_EQ(DailyLogDate("00011231.LOG"), year_month_day(year(1), month(12), day(31)));
    // Signs, hyphens and spaces count as wrong characters even where the length fits: "2024-101",
    // "+2024010" and " 2024010" each put eight characters before the dot, so a length check or a
    // lenient number parser would let them through. 20230229 and 20240431 are eight digits but
    // name days that do not exist, and year 0000 is refused although 0001 is accepted. The
    // extension is compared with its case, so ".log" is no daily log.
    const char* notLogs[] = {
        "20240101.log",  "20240101.Log",  "20240101.LOG.bak",
        "x20240101.LOG", "2024010.LOG",   "202401011.LOG",
        "20240101LOG",   "20240101.LOGX", "20230229.LOG",
        "20241301.LOG",  "20240100.LOG",  "20240431.LOG",
        "00000101.LOG",  "2024-101.LOG",  "+2024010.LOG",
        " 2024010.LOG",  "20240101 .LOG", "",
        ".LOG",          "Option.ini",
    };
    for (const char* name : notLogs) EXPECT_FALSE(DailyLogDate(name).has_value()) << name;
}

// A folder mixing daily logs on both sides of the limit with near misses. Today is fixed at 15
// March 2024, so the expected deletions do not depend on the day the test runs.
class LogFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"20231231.LOG", "20240304.LOG", "20240305.LOG", "20240315.LOG", "20240320.LOG", "20240101.log",
              "20240101.LOG.bak", "x20240101.LOG", "20230229.LOG", "Option.ini", "Client.mdb", "target.txt"})
            WriteFileBytes(Dir.Path() / name, "x");
        // A folder and a symbolic link that bear valid daily log names with old dates. A check by
        // name alone would pick them both, so they show that the kind of entry counts too.
        std::filesystem::create_directory(Dir.Path() / "20240102.LOG");
        WriteFileBytes(Dir.Path() / "20240102.LOG" / "inside.txt", "x");
        std::filesystem::create_symlink(Dir.Path() / "target.txt", Dir.Path() / "20240103.LOG");
    }

    TTempDir Dir;
    const year_month_day Today{year(2024), month(3), day(15)};
};

TEST_F(LogFolderTest, DeletesDailyLogsDatedMoreThanKeepDaysBeforeTodayAndNothingElse) {
    const std::set<std::string> before = FilesIn(Dir.Path());
    // Ten days before 15 March is 5 March, and only dates earlier than that go. 20240320.LOG lies
    // in the future and stays as well. The last argument names the log in use, which is exempt
    // whatever its date.
    const TLogCleanup cleanup = DeleteOldLogs(Dir.Path(), 10, Today, "20240315.LOG");

    // Compared as sets, so the order in which the folder's entries are visited does not matter.
    EXPECT_EQ(std::set<std::string>(cleanup.Deleted.begin(), cleanup.Deleted.end()),
              (std::set<std::string>{"20231231.LOG", "20240304.LOG"}));
    EXPECT_TRUE(cleanup.Errors.empty()) << testing::PrintToString(cleanup.Errors);
    std::set<std::string> expected = before;
    expected.erase("20231231.LOG");
    expected.erase("20240304.LOG");  // eleven days before; 20240305.LOG, ten days before, stays
    EXPECT_EQ(FilesIn(Dir.Path()), expected);
    // The folder's content and the link's target are checked on their own, since a recursive
    // delete or one that follows links would do its damage there.
    EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "20240102.LOG" / "inside.txt"));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "target.txt"));
}

TEST_F(LogFolderTest, KeepDaysOfZeroOrLessDeletesNothing) {
    const std::set<std::string> before = FilesIn(Dir.Path());
    for (int keepDays : {0, -1}) {
        const TLogCleanup cleanup = DeleteOldLogs(Dir.Path(), keepDays, Today, "20240315.LOG");
        EXPECT_TRUE(cleanup.Deleted.empty()) << keepDays;
        // Goes through construction as well as the direct call. It runs on the real date, for
        // which the 2023 and 2024 logs are long past a short limit, so it is the keep-days value
        // that spares them. The folder is compared after both passes.
        TLogRetention retention(Dir.Path(), keepDays, "20240315.LOG");
    }
    EXPECT_EQ(FilesIn(Dir.Path()), before);
}

// A missing folder comes back as one entry in Errors that names the path, not as an exception, so
// the caller can log it and carry on.
TEST(LogRetentionTest, AFolderThatCannotBeReadIsReported) {
    const TLogCleanup cleanup =
        DeleteOldLogs("/nonexistent/keybridge-home", 1, year_month_day(year(2024), month(3), day(15)), "");
    EXPECT_TRUE(cleanup.Deleted.empty());
    ASSERT_EQ(cleanup.Errors.size(), 1u);
    EXPECT_NE(cleanup.Errors[0].find("/nonexistent/keybridge-home"), std::string::npos) << cleanup.Errors[0];
}

TEST(LogRetentionTest, RunsAtConstructionAndAgainWhenTheDayChanges) {
    TTempDir dir;
    WriteFileBytes(dir.Path() / "20240101.LOG", "x");
    WriteFileBytes(dir.Path() / "20240110.LOG", "x");
    // Atomic because the retention's thread calls the clock while the test changes the day. The
    // clock holds a reference to it, so it is declared before the retention and outlives it.
    std::atomic<int> dayOfMonth{12};
    // The first function gives today's date, the second how long the thread waits before it looks
    // again. Ten milliseconds stand in for the wait until the next day.
    TLogRetention::TClock clock{
        [&] { return year_month_day(year(2024), month(1), day(static_cast<unsigned>(dayOfMonth.load()))); },
        [] { return std::chrono::milliseconds(10); }};

    // On 12 January with five days kept the limit is 7 January: the log of the 1st goes and that
    // of the 10th stays.
    TLogRetention retention(dir.Path(), 5, "20240112.LOG", clock);
    // At construction, before the thread's first run.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"20240110.LOG"}));

    // On the 20th the limit moves to the 15th, so the log of the 10th is now too old. The loop
    // only bounds the wait; if the file is still there after 30 seconds, the last expectation
    // fails.
    dayOfMonth = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::exists(dir.Path() / "20240110.LOG") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// The log's name is its start day's for as long as the process runs: two days later, with one day kept,
// that file is older than the limit and still the one being written.
TEST(LogRetentionTest, TheLogBeingWrittenIsNeverDeleted) {
    TTempDir dir;
    for (const char* name : {"20240107.LOG", "20240109.LOG"}) WriteFileBytes(dir.Path() / name, "x");
    TLogFile log((dir.Path() / "20240110.LOG").string());
    LogFile = &log;  // the retention's own entries go into it
    // Locals are destroyed in reverse order: the retention first, then this guard clears the
    // global pointer, then the log itself goes. The pointer is thus cleared before the log it
    // refers to is destroyed, even when an assertion leaves the test early.
    struct TRestore {
        ~TRestore() { LogFile = nullptr; }
    } restore;
    log.WriteLog("started on the tenth");
    std::atomic<unsigned> dayOfMonth{10};
    TLogRetention::TClock clock{[&] { return year_month_day(year(2024), month(1), day(dayOfMonth.load())); },
                                [] { return std::chrono::milliseconds(10); }};

    // With one day kept, the run on the 10th removes the log of the 7th and spares that of the
    // 9th. On the 12th the limit is the 11th, so both the 9th and the 10th are past it and only
    // the name given here saves the latter.
    TLogRetention retention(dir.Path(), 1, "20240110.LOG", clock);
    dayOfMonth = 12;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (GbkToUtf8(ReadFileBytes(log.FileName)).find("删除过期日志: 20240109.LOG") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The day's run has ended (its entry follows the deletions): the older log went, the live one stayed.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"20240110.LOG"}));
    log.WriteLog("still the same file");
    // The file may be read only after this wait, since an entry can still be on its way to disk
    // when WriteLog returns. Finding the entries from before and after the run in one file shows
    // that it was not deleted and created anew.
    ASSERT_TRUE(log.WaitWritten(std::chrono::seconds(30)));
    const std::string text = ReadFileBytes(log.FileName);
    EXPECT_NE(text.find("started on the tenth"), std::string::npos);
    EXPECT_NE(text.find("still the same file"), std::string::npos);
    // The same holds for a direct call twenty days after the log's date.
    EXPECT_EQ(
        DeleteOldLogs(dir.Path(), 1, year_month_day(year(2024), month(1), day(30)), "20240110.LOG").Deleted,
        std::vector<std::string>{});
}

TEST(LogRetentionTest, DestructionDoesNotWaitForTheNextDay) {
    TTempDir dir;
    WriteFileBytes(dir.Path() / "20000101.LOG", "x");
    {
        // No time is measured: a destructor that slept until the next run would hold the test up
        // for hours. The first run is over when the constructor returns, so the file can be
        // checked at once.
        TLogRetention retention(dir.Path(), 1, "");  // the local clock: the next run is hours away
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "20000101.LOG"));
    }
}

TEST(LogRetentionTest, LogKeepDaysIsReadButNeverWritten) {
    TTempDir dir;
    const std::string file = (dir.Path() / "Option.ini").string();
    TSysOption absent(file);
    absent.Load();
    EXPECT_EQ(absent.LogKeepDays, 0);
    absent.LogKeepDays = 9;
    absent.Save();
    EXPECT_EQ(TIniFile(file).ReadString("SysOption", "LogKeepDays", "<none>"), "<none>");

    // Put into the file directly, as an administrator would by hand. The later save with 9 in
    // memory must leave this 30 alone.
    TIniFile(file).WriteString("SysOption", "LogKeepDays", "30");
    TSysOption present(file);
    present.Load();
    EXPECT_EQ(present.LogKeepDays, 30);
    present.LogKeepDays = 9;
    present.Save();
    EXPECT_EQ(TIniFile(file).ReadString("SysOption", "LogKeepDays", "<none>"), "30");
}

TEST(LogRetentionTest, KeybridgeDeletesOldLogsAsItStarts) {
    TTempDir home;
    const int port = FreePort();
    WriteFileBytes(home.Path() / "Option.ini",
                   "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\nLogKeepDays=2\r\n");
    // Subtracting 1 from Now() goes back one day. With two days kept, this log survives even if
    // midnight passes before the server starts, as it is then two days old and not more.
    const std::string yesterday =
        std::filesystem::path(TLogFile::FileNameFor(home.Path(), Now() - 1)).filename().string();
    for (const std::string& name : {std::string("20000101.LOG"), std::string("20000101.LOG.bak"), yesterday})
        WriteFileBytes(home.Path() / name, "x");

    TServerProcess server(home.Path());
    server.Start(port);
    EXPECT_FALSE(std::filesystem::exists(home.Path() / "20000101.LOG"));
    EXPECT_TRUE(std::filesystem::exists(home.Path() / "20000101.LOG.bak"));
    EXPECT_TRUE(std::filesystem::exists(home.Path() / yesterday));
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();

    // Read after the server has stopped. The deletion must be the first entry, so the cleanup
    // comes before anything else the program logs.
    const std::vector<std::string> entries = LogEntries(home.Path());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "删除过期日志: 20000101.LOG");
}

}  // namespace
