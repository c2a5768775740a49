// The record store's error texts: what the log may show of a database's message, and what a person is
// told. No database is opened.

#include "doorlock/StoreErrors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/PathText.h"
#include "doorlock/StoreConnection.h"

namespace {

// What status lines and the log say of a connection string: where the database is, never a password, in
// any form the string may carry it.
TEST(StoreErrorsTest, DescribeAndScrubNeverShowAPassword) {
    const std::filesystem::path file = PathFromUtf8("/srv/前台 1/Client.mdb");
    EXPECT_EQ(DescribeConnection(SqliteConnectionString(file)),
              "sqlite3 " + PathToUtf8(std::filesystem::absolute(file)));
    const struct {
        std::string Connection;
        std::string Described;
        std::string Message;  // as the library might word it
        std::string Scrubbed;
    } cases[] = {
        {"postgresql://host=db.hotel port=5433 dbname=kb user=desk password=pw1",
         "postgresql host=db.hotel port=5433 dbname=kb", "FATAL: password pw1 rejected",
         "FATAL: password *** rejected"},
        {"postgresql://host=db PASSWORD = 'two words' dbname=kb", "postgresql host=db dbname=kb",
         "missing \"=\" after \"words'\" in connection info string",
         "missing \"=\" after \"***\" in connection info string"},
        {"postgresql://postgresql://desk:Se:cret@db.hotel:5433/kb?sslmode=require",
         "postgresql host=db.hotel port=5433 dbname=kb", "no route to desk:Se:cret@db.hotel",
         "no route to desk:***@db.hotel"},
        {"postgresql://postgres://desk:p%40ss@db/kb", "postgresql host=db dbname=kb",
         "bad password \"p@ss\" and p%40ss", "bad password \"***\" and ***"},
        {"postgresql://desk:pw5@db.hotel/kb", "postgresql host=db.hotel dbname=kb",
         "missing \"=\" after \"desk:pw5@db.hotel/kb\" in connection info string",
         "missing \"=\" after \"***\" in connection info string"},
        {"postgresql://dbname=kb?password=pw6&host=db", "postgresql dbname=kb", "pw6", "***"},
        {"postgresql://host=db dbname=kb user=desk", "postgresql host=db dbname=kb",
         "could not connect to \"db\"", "could not connect to \"db\""},
        // A data source that the hotel runs, by its name or by its driver and file; a password in braces
        // may hold the semicolon that ends a plain one.
        {"odbc://DSN=Hotel;UID=desk;PWD=s3cret", "odbc DSN=Hotel", "[unixODBC]login desk/s3cret refused",
         "[unixODBC]login desk/*** refused"},
        {"odbc://Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\Hotel\\Client.mdb;pwd = {a;b c}",
         "odbc DBQ=C:\\Hotel\\Client.mdb", "wrong password 'a;b c' for \"a;b c\"",
         "wrong password '***' for \"***\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Connection);
        EXPECT_EQ(DescribeConnection(c.Connection), c.Described);
        EXPECT_EQ(ScrubSecrets(c.Message, c.Connection), c.Scrubbed);
        // The limits added to the string change nothing of that.
        EXPECT_EQ(ScrubSecrets(c.Message, ConnectionWithLimits(c.Connection, {})), c.Scrubbed);
    }
}

// A database's message for the log: one line, the statement named but not the values bound to it, and no
// secret of the connection string.
TEST(StoreErrorsTest, ALogLineNamesTheStatementNeverItsValuesOrSecrets) {
    const std::string connection = "postgresql://host=db dbname=kb user=desk password=pw7";
    const std::runtime_error error(
        "relation \"t_issuecardrecord\" does not exist\n  LINE 1: insert into "
        "T_IssueCardRecord(RegisterId)\r\n"
        " while executing \"insert into T_IssueCardRecord(RegisterId) Values(:RegisterId)\" with "
        ":RegisterId=\"REG-SECRET\".");
    EXPECT_EQ(
        StoreErrorForLog(error, connection),
        "数据库缺少表，请运行 keybridge --create-database（relation \"t_issuecardrecord\" does not exist "
        "LINE 1: insert into T_IssueCardRecord(RegisterId) while executing \"insert into "
        "T_IssueCardRecord(RegisterId) Values(:RegisterId)\"）");
    EXPECT_EQ(StoreErrorForLog(std::runtime_error("FATAL: password pw7 rejected\n"), connection),
              "数据库出错（FATAL: password *** rejected）");
    EXPECT_EQ(OneLineMessage("first\r\n\tsecond \n third\n\n"), "first second third");
    EXPECT_EQ(OneLineMessage(" \n "), "");
}

// What a person is told: the reason the library's text names, with what to do, and the text itself.
TEST(StoreErrorsTest, AFailureIsExplainedByWhatTheLibrarySaid) {
    const struct {
        std::string Library;
        std::string Explained;
    } cases[] = {
        {"unable to open database file",
         "数据库文件不存在或无法打开，新的主目录请先运行 keybridge --create-database（unable to open "
         "database "
         "file）"},
        {"no such table: T_Room",
         "数据库缺少表，请运行 keybridge --create-database（no such table: T_Room）"},
        {"ERROR: relation \"T_Room\" does not exist",
         "数据库缺少表，请运行 keybridge --create-database（ERROR: relation \"T_Room\" does not exist）"},
        {"FATAL: database \"kb\" does not exist",
         "数据库服务器上没有这个数据库，请先建库，再运行 keybridge --create-database（FATAL: database \"kb\" "
         "does not exist）"},
        {"Database is Locked", "数据库被其他程序锁定（Database is Locked）"},
        {"sqlite3_statement_backend::prepare: file is not a database while executing \"select 1\"",
         "文件不是数据库（sqlite3_statement_backend::prepare: file is not a database while executing "
         "\"select "
         "1\"）"},
        {"password authentication failed for user \"desk\"",
         "数据库拒绝了登录，用户或密码不对（password authentication failed for user \"desk\"）"},
        {"ERROR: permission denied for schema public",
         "数据库用户没有这项权限，数据库和它的 public 模式应归这个用户所有（ERROR: permission denied for "
         "schema "
         "public）"},
        // A connection that failed: why it failed, as the system says it.
        {"Cannot establish connection to the database.\nconnection to server at \"127.0.0.1\", port 5 "
         "failed: Connection refused",
         "无法连接数据库，连接被拒绝（Cannot establish connection to the database. connection to server at "
         "\"127.0.0.1\", port 5 failed: Connection refused）"},
        {"Cannot establish connection to the database.\nmissing \"=\" after \"x\"",
         "无法连接数据库（Cannot establish connection to the database. missing \"=\" after \"x\"）"},
        {"记录库在 5 秒内没有连上", "记录库在 5 秒内没有连上"},
        {"数据库被其他程序锁定（database is locked）", "数据库被其他程序锁定（database is locked）"},
        {"something else", "数据库出错（something else）"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExplainStoreFailure(c.Library), c.Explained) << c.Library;
}

}  // namespace
