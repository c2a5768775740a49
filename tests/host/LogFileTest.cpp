#include "host/LogFileUnit.h"

#include <gtest/gtest.h>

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

}  // namespace
