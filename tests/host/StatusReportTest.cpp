// What keybridge prints for a person: status lines and error texts carry text from outside (a database's
// error, a device's, a path), whose control bytes show on the console as the log shows them.

#include "host/StatusReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "host/HeadlessFrontEnd.h"
#include "tests/TestHome.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

// An escape sequence that would clear a terminal and colour what follows, a bell, and a line that would
// pass for a log entry of its own.
const std::string Hostile = "无法使用: \x1b[2J\x1b[31mno such table\x07\r\n2024-01-31 10:00:00 forged";
const std::string Shown = "无法使用: \\x1B[2J\\x1B[31mno such table\\x07\r\n\t2024-01-31 10:00:00 forged";

TEST(StatusReportTest, StatusLinesShowControlBytesAsTheLogDoes) {
    ClearStatusReport();
    ReportStatus(TStatusPart::Database, "记录库: " + Hostile, true);
    ReportStatus(TStatusPart::Home, "主目录: /srv/\x1b]0;title\x07kb");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PrintStatusReport());
    THeadlessFrontEnd().AppendStatusLine("门锁接口: \x1b[31m");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ClearStatusReport();

    EXPECT_EQ(out, "主目录: /srv/\\x1B]0;title\\x07kb\n记录库: " + Shown + "\n门锁接口: \\x1B[31m\n");
    EXPECT_EQ(err, "keybridge: 警告: 记录库: " + Shown + "\n");
}

// The real program: a database path with an escape sequence in it, as --check and --create-database
// print it.
TEST(StatusReportTest, TheProgramPrintsNoControlBytesFromItsDatabase) {
    TTempDir home;
    const std::filesystem::path database = home.Path() / "\x1b[31mmissing" / "Client.mdb";
    WriteFileBytes(home.Path() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FreePort()) +
                                                   "\r\n[Database]\r\nConnection=" +
                                                   TDoorlockRecordManager::SqliteConnectionString(database) +
                                                   "\r\n");
    const std::string shown = (home.Path() / "\\x1B[31mmissing" / "Client.mdb").string();
    const std::vector<std::string> commands[] = {
        {BuildProgram("keybridge"), "--home", home.Path().string(), "--check"},
        {BuildProgram("keybridge"), "--home", home.Path().string(), "--create-database"},
    };
    for (const auto& command : commands) {
        const TProgramRun run = RunProgram(command);
        EXPECT_EQ(run.ExitCode, 1) << command.back();
        for (const std::string* text : {&run.Stdout, &run.Stderr})
            EXPECT_EQ(text->find('\x1b'), std::string::npos) << command.back() << ": " << *text;
        EXPECT_NE((run.Stdout + run.Stderr).find("\\x1B[31mmissing"), std::string::npos)
            << command.back() << ": " << run.Stdout << run.Stderr;
    }
    const TProgramRun check = RunProgram(commands[0]);
    EXPECT_NE(check.Stderr.find("keybridge: 警告: 记录库: sqlite3 " + shown + "，无法使用: "),
              std::string::npos)
        << check.Stderr;
}

}  // namespace
