// The record store's connection strings as text: no database is opened.

#include "doorlock/StoreConnection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/PathText.h"

namespace {

TEST(StoreConnectionTest, TheConnectionStringGetsTheLimitsItLacks) {
    const TStoreLimits limits{std::chrono::seconds(5), std::chrono::seconds(3)};
    const auto with = [&](const std::string& Connection) { return ConnectionWithLimits(Connection, limits); };
    const std::string pg = with("postgresql://host=db dbname=kb");
    for (const char* part : {"connect_timeout=5", "keepalives=1", "host=db dbname=kb"})
        EXPECT_NE(pg.find(part), std::string::npos) << pg;
    // The string's own connect limit stays the only one.
    const std::string own = with("postgresql://host=db connect_timeout=2");
    EXPECT_EQ(own.find("connect_timeout=5"), std::string::npos) << own;
    EXPECT_NE(own.find("connect_timeout=2"), std::string::npos) << own;
    EXPECT_EQ(with("sqlite3://db=/srv/kb/Client.mdb"), "sqlite3://timeout=3 db=/srv/kb/Client.mdb");
    EXPECT_EQ(with("sqlite3://db=x timeout=9"), "sqlite3://db=x timeout=9");
    const std::string uri = with("postgresql://postgresql://kb@db/keybridge");
    EXPECT_TRUE(uri.starts_with("postgresql://postgresql://kb@db/keybridge?connect_timeout=5&keepalives=1"))
        << uri;
}

// Whatever a folder's name holds, it cannot end or change the SQLite string: it is percent-encoded, and
// the status line shows the path as the system writes it (on Windows with its drive and backslashes).
TEST(StoreConnectionTest, AnyPathStaysOnePathOfTheSqliteString) {
    for (const std::string folder :
         {"/srv/kb", "/srv/前台 1", "/a b%20?mode=rwc#'\" timeout=x;房", "/x&y=z"}) {
        SCOPED_TRACE(folder);
        const std::filesystem::path file = PathFromUtf8(folder + "/Client.mdb");
        const std::string connection = SqliteConnectionString(file);
        EXPECT_TRUE(connection.starts_with("sqlite3://db=file:/")) << connection;
        EXPECT_TRUE(connection.ends_with("/Client.mdb?mode=rw")) << connection;
        const std::string path = connection.substr(0, connection.size() - std::string("?mode=rw").size());
        EXPECT_EQ(path.find_first_of(" ?#'\"&;=", std::string("sqlite3://db=").size()), std::string::npos)
            << connection;
        EXPECT_EQ(DescribeConnection(connection), "sqlite3 " + PathToUtf8(std::filesystem::absolute(file)));
    }
    // A relative path is made absolute: the string names the same file from any working folder.
    EXPECT_EQ(DescribeConnection(SqliteConnectionString("Client.mdb")),
              "sqlite3 " + PathToUtf8(std::filesystem::current_path() / "Client.mdb"));
}

// Only the default string's read-write mode becomes read-write-create; nothing else is touched.
TEST(StoreConnectionTest, OnlyTheDefaultModeBecomesCreating) {
    const struct {
        std::string Connection;
        std::string Creating;
    } cases[] = {
        {"sqlite3://db=file:/srv/Client.mdb?mode=rw", "sqlite3://db=file:/srv/Client.mdb?mode=rwc"},
        {"sqlite3://db=file:/srv/Client.mdb?mode=rw timeout=3",
         "sqlite3://db=file:/srv/Client.mdb?mode=rwc timeout=3"},
        {"sqlite3://db=file:/srv/Client.mdb?mode=rw&cache=shared",
         "sqlite3://db=file:/srv/Client.mdb?mode=rwc&cache=shared"},
        {"sqlite3://db=file:/srv/Client.mdb?mode=ro", "sqlite3://db=file:/srv/Client.mdb?mode=ro"},
        {"sqlite3://db=file:/srv/Client.mdb?mode=rwx", "sqlite3://db=file:/srv/Client.mdb?mode=rwx"},
        {"sqlite3://db=/srv/Client.mdb", "sqlite3://db=/srv/Client.mdb"},
        {"postgresql://host=db dbname=kb?mode=rw", "postgresql://host=db dbname=kb?mode=rw"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectionForCreating(c.Connection), c.Creating) << c.Connection;
}

TEST(StoreConnectionTest, KeywordNumbersAreReadOnlyAsWholeKeywords) {
    const struct {
        std::string Connection;
        std::optional<long> Value;
    } cases[] = {
        {"postgresql://host=db connect_timeout=7", 7},
        {"postgresql://host=db connect_timeout = '9'", 9},
        {"postgresql://postgresql://kb@db/keybridge?sslmode=require&connect_timeout=4", 4},
        {"postgresql://host=db my_connect_timeout=3", std::nullopt},
        {"postgresql://host=db connect_timeout=soon", std::nullopt},
        {"postgresql://host=db", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionNumber(c.Connection, "connect_timeout"), c.Value) << c.Connection;
}

}  // namespace
