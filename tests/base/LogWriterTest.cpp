#include "base/LogWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/TextCodec.h"
#include "tests/base/LogTestSupport.h"
#include "tests/base/TempDir.h"

namespace {

using namespace std::chrono_literals;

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
    for (const auto& c : cases) EXPECT_EQ(TLogWriter::Defanged(c.Text), c.Written) << c.Text;
}

TEST(LogWriterTest, AForgedEntryStaysInsideTheRealOne) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "20240131.LOG";
    TLogWriter log(OneLogFile(file), "test");
    log.Write("收到消息: \r\n<a/>\r\n2024-01-31 10:00:00 完成一次操作");
    ASSERT_TRUE(log.WaitWritten(30s));
    const std::string text = GbkToUtf8(ReadFileBytes(file));
    EXPECT_TRUE(std::regex_match(
        text, std::regex(LogStamp + "收到消息: \r\n<a/>\r\n\t2024-01-31 10:00:00 完成一次操作\r\n")))
        << text;
}

// The file stays open between entries, yet an operator may move or delete it: an entry a quarter of a
// second later makes a new file under the name.
TEST(LogWriterTest, AMovedOrDeletedFileIsMadeAgain) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "20240131.LOG";
    TLogWriter log(OneLogFile(file), "test");
    // Entries until the file is there again: the writer looks at its name only every quarter of a second.
    const auto writtenUntilMadeAgain = [&](const std::string& Text) {
        return WaitFor([&] {
            log.Write(Text);
            log.WaitWritten(30s);
            return std::filesystem::exists(file) && ReadFileBytes(file).find(Text) != std::string::npos;
        });
    };
    log.Write("first");
    ASSERT_TRUE(log.WaitWritten(30s));
    std::filesystem::rename(file, dir.Path() / "moved.LOG");
    EXPECT_TRUE(writtenUntilMadeAgain("second"));
    EXPECT_NE(ReadFileBytes(dir.Path() / "moved.LOG").find("first"), std::string::npos);
    std::filesystem::remove(file);
    EXPECT_TRUE(writtenUntilMadeAgain("third"));
}

// A log with a file per day (the encoder host's): each entry goes to the file of the day of its stamp,
// however the days fall; the first day's file is not written after the second begins.
TEST(LogWriterTest, EachEntryGoesToTheFileOfItsDay) {
    TTempDir dir;
    std::atomic<TDateTime> moment = EncodeDateTime(2024, 1, 31, 23, 59, 58, 0);
    TLogWriter log([&](std::string_view Day) { return dir.Path() / ("Host-" + std::string(Day) + ".LOG"); },
                   "test", {}, [&] { return moment.load(); });
    log.Write("before midnight");
    moment = EncodeDateTime(2024, 1, 31, 23, 59, 59, 999);
    log.Write("the last moment of the day");
    moment = EncodeDateTime(2024, 2, 1, 0, 0, 0, 0);
    log.Write("after midnight");
    moment = EncodeDateTime(2024, 2, 2, 8, 30, 0, 0);
    log.Write("a day later");
    ASSERT_TRUE(log.WaitWritten(30s));

    EXPECT_EQ(FilesIn(dir.Path()),
              (std::set<std::string>{"Host-20240131.LOG", "Host-20240201.LOG", "Host-20240202.LOG"}));
    EXPECT_EQ(GbkToUtf8(ReadFileBytes(dir.Path() / "Host-20240131.LOG")),
              "2024-01-31 23:59:58 before midnight\r\n2024-01-31 23:59:59 the last moment of the day\r\n");
    EXPECT_EQ(GbkToUtf8(ReadFileBytes(dir.Path() / "Host-20240201.LOG")),
              "2024-02-01 00:00:00 after midnight\r\n");
    EXPECT_EQ(GbkToUtf8(ReadFileBytes(dir.Path() / "Host-20240202.LOG")),
              "2024-02-02 08:30:00 a day later\r\n");
}

// What is still queued when the log goes is written first, in the order it was written.
TEST(LogWriterTest, QueuedEntriesAreWrittenBeforeTheLogGoes) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "20240131.LOG";
    constexpr int Entries = 2000;
    {
        const TLogWriter log(OneLogFile(file), "test", {.EntryWait = 0ms});
        for (int i = 0; i < Entries; ++i) log.Write("entry " + std::to_string(i));
    }
    std::vector<std::string> expected;
    for (int i = 0; i < Entries; ++i) expected.push_back("entry " + std::to_string(i));
    EXPECT_EQ(LogEntryTexts(ReadFileBytes(file)), expected);
}

// An entry that cannot be written (no such folder) is lost, and the trouble sink hears of it once; the
// caller is not told and does not wait past the log's bound.
TEST(LogWriterTest, AnEntryThatCannotBeWrittenIsLostAndReportedOnce) {
    TTempDir dir;
    std::vector<std::string> reports;  // by the writer thread, seen here after WaitWritten
    SetLogTroubleSink([&](const std::string& Message) { reports.push_back(Message); });
    {
        const TLogWriter log(OneLogFile(dir.Path() / "missing" / "20240131.LOG"), "test");
        for (int i = 0; i < 3; ++i) log.AwaitEntry(log.Write("lost " + std::to_string(i)));
        EXPECT_TRUE(log.WaitWritten(30s));
    }
    SetLogTroubleSink(nullptr);
    ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
    EXPECT_NE(reports[0].find("missing"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("无法写入"), std::string::npos) << reports[0];
}

}  // namespace
