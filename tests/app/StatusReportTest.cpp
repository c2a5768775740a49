// What keybridge prints for a person: status lines and error texts carry text from outside (a database's
// error, a device's, a path), whose control bytes show on the console as the log shows them.

#include "host/StatusReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/HeadlessFrontEnd.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "tests/base/ProgramRun.h"
#include "tests/base/TempDir.h"
#include "tests/integration/LoopbackClient.h"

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

// The real program in a home whose path holds an escape sequence: --check prints it in its status lines
// (the home and the database in it), and a start that fails on an Option.ini that is no text names the file
// in its error.
TEST(StatusReportTest, TheProgramPrintsNoControlBytesFromItsHomeOrDatabase) {
    TTempDir temp;
    const std::filesystem::path home = temp.Path() / "\x1b[31mdesk";
    std::filesystem::create_directory(home);
    const std::string shownHome = (temp.Path() / "\\x1B[31mdesk").string();
    WriteFileBytes(home / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FreePort()) +
                                            "\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    const TProgramRun check = RunProgram({BuildProgram("keybridge"), "--home", home.string(), "--check"});
    EXPECT_EQ(check.ExitCode, 1);  // the database is missing
    WriteFileBytes(home / "Option.ini", "[SysOption]\r\nDoorlockPortNo=\x1b[31m\r\n");
    const TProgramRun start = RunProgram({BuildProgram("keybridge"), "--home", home.string(), "--headless"});
    EXPECT_EQ(start.ExitCode, 1);
    for (const std::string* text : {&check.Stdout, &check.Stderr, &start.Stdout, &start.Stderr})
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_NE(check.Stdout.find("主目录: " + shownHome), std::string::npos) << check.Stdout;
    const std::string database = "记录库: sqlite3 " + shownHome + "/Client.mdb，无法使用: ";
    EXPECT_NE(check.Stdout.find("\n" + database), std::string::npos) << check.Stdout;
    EXPECT_NE(check.Stderr.find("keybridge: 警告: " + database), std::string::npos) << check.Stderr;
    EXPECT_NE(start.Stderr.find("keybridge: 设置文件 " + shownHome + "/Option.ini 无法读取: "),
              std::string::npos)
        << start.Stderr;
}

}  // namespace
