#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "base/PathText.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/Startup.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"
#include "tests/base/ProgramRun.h"
#include "tests/base/TempDir.h"
#include "tests/host/TodaysLog.h"

namespace {

using TLog = std::vector<std::string>;

enum class TBackend { SQLite, PostgreSQL, Odbc };
const char* BackendName(TBackend Backend) {
    switch (Backend) {
        case TBackend::SQLite:
            return "SQLite";
        case TBackend::PostgreSQL:
            return "PostgreSQL";
        case TBackend::Odbc:
            return "ODBC";
    }
    return "?";
}
void PrintTo(TBackend Backend, std::ostream* Out) {
    *Out << BackendName(Backend);
}

// SOCI connection string of a throw-away PostgreSQL server's administrative database (scripts/test.sh
// starts one); the PostgreSQL cases skip without it.
const char* PgServer() {
    const char* server = std::getenv("KEYBRIDGE_TEST_PG");
    return server != nullptr && *server != '\0' ? server : nullptr;
}

// Option.ini of a home whose settings use the record store, with further sections.
void WriteStoreOptions(const std::filesystem::path& Home, const std::string& MoreLines = "") {
    WriteFileBytes(Home / "Option.ini",
                   "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n" + MoreLines);
}

void PgAdmin(const std::string& Sql) {
    soci::session admin(PgServer());
    admin << Sql;
}

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return std::tolower(c); });
    return Text;
}

// Today's entries of Home's log, without their time stamps.
TLog LogOf(const std::filesystem::path& Home) {
    TLog entries;
    std::istringstream in(ReadTodaysLog(Home));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        entries.push_back(line.size() >= 20 ? line.substr(20) : line);
    }
    return entries;
}

// The same cases on the embedded SQLite file, on a PostgreSQL server, and through ODBC (unixODBC with its
// SQLite driver, as a hotel's data source; scripts/install-deps.sh installs both), each in a database of
// its own, opened the way the program opens it: through the process services of a home folder.
class DoorlockRecordManagerTest : public ::testing::TestWithParam<TBackend> {
protected:
    void SetUp() override {
        if (GetParam() == TBackend::SQLite) {
            Connection = TDoorlockRecordManager::SqliteConnectionString(Home.Path() / "Client.mdb");
            WriteStoreOptions(Home.Path());
            return;
        }
        if (GetParam() == TBackend::Odbc) {
            Connection = "odbc://DRIVER=SQLite3;Database=" + PathToUtf8(Home.Path() / "odbc.db");
            WriteStoreOptions(Home.Path(), "[Database]\r\nConnection=" + Connection + "\r\n");
            return;
        }
        if (PgServer() == nullptr) GTEST_SKIP() << "KEYBRIDGE_TEST_PG names no PostgreSQL server";
        DbName = "kbtest_" + std::to_string(std::random_device()()) + "_" + std::to_string(getpid());
        Connection = std::string(PgServer()) + " dbname=" + DbName;  // the last dbname counts
        WriteStoreOptions(Home.Path(), "[Database]\r\nConnection=" + Connection + "\r\n");
    }

    void TearDown() override {
        Services.reset();
        if (!DbName.empty()) PgAdmin("drop database if exists " + DbName + " with (force)");
    }

    // The empty database with both tables, as --create-database makes it.
    void CreateDatabase() {
        if (!DbName.empty()) PgAdmin("create database " + DbName);
        TDoorlockRecordManager::CreateTables(Connection);
    }

    void Start() { Services.emplace(Home.Path(), StartDoorlockRecordManager); }

    TDoorlockRecordManager& Store() { return *DoorlockRecordManager; }
    TLog Log() const { return LogOf(Home.Path()); }

    // A connection of the test's own, beside the store's.
    std::unique_ptr<soci::session> Db() const { return std::make_unique<soci::session>(Connection); }
    int Count(const std::string& Sql) const {
        int count = -1;
        *Db() << Sql, soci::into(count);
        return count;
    }

    TTempDir Home;
    std::string Connection;
    std::string DbName;
    std::optional<TProcessServices> Services;
};

INSTANTIATE_TEST_SUITE_P(Backends, DoorlockRecordManagerTest,
                         ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL, TBackend::Odbc),
                         [](const auto& Info) { return std::string(BackendName(Info.param)); });

// A function, not a constant: the date-time helpers may not be ready while constants are initialised.
TDateTime CheckIn() {
    return EncodeDateTime(2024, 1, 31, 14, 20, 5, 0);
}

TEST_P(DoorlockRecordManagerTest, EmptyRoomTableReadsZero) {
    CreateDatabase();
    Start();
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), 0);
    EXPECT_EQ(Log(), TLog{});
}

TEST_P(DoorlockRecordManagerTest, UpdateAddsAnUnknownRoomAndChangesOnlyTheTimeOfAKnownOne) {
    CreateDatabase();
    Start();
    const TDateTime later = EncodeDateTime(2024, 2, 1, 9, 0, 0, 0),
                    other = EncodeDateTime(2024, 1, 2, 3, 4, 5, 0);
    Store().UpdateLastCheckInTime("000101", CheckIn());
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), CheckIn());
    EXPECT_EQ(Log(), TLog{"新建房间000101"});

    Store().UpdateLastCheckInTime("000102", other);
    Store().UpdateLastCheckInTime("000101", later);
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), later);
    EXPECT_EQ(Store().GetLastCheckInTime("000102"), other);
    EXPECT_EQ(Count("select count(*) from T_Room"), 2);
    EXPECT_EQ(Log(), (TLog{"新建房间000101", "新建房间000102"}));
}

TEST_P(DoorlockRecordManagerTest, KeysAreBoundAsTextNeverSpliced) {
    CreateDatabase();
    Start();
    const std::vector<std::string> keys = {"01'02", "' or '1'='1", "房'; drop table T_Room; --",
                                           "A\"B",  "x%_",         ""};
    auto time = [](size_t i) { return EncodeDateTime(2024, 1, 31, 14, int(i), 0, 0); };
    for (size_t i = 0; i < keys.size(); ++i) Store().UpdateLastCheckInTime(keys[i], time(i));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(Store().GetLastCheckInTime(keys[i]), time(i)) << "key [" << keys[i] << "]";
    EXPECT_EQ(Store().GetLastCheckInTime("01"), 0);
    EXPECT_EQ(Count("select count(*) from T_Room"), int(keys.size()));
    TLog added;
    for (const std::string& key : keys) added.push_back("新建房间" + key);
    EXPECT_EQ(Log(), added);
}

TEST_P(DoorlockRecordManagerTest, NullTimeReadsZeroAndEveryRowOfAKeyIsUpdated) {
    CreateDatabase();
    Start();
    *Db() << "insert into T_Room(RoomNo, LastCheckInTime) values('000101', null)";
    *Db() << "insert into T_Room(RoomNo, LastCheckInTime) values('000101', null)";
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), 0);

    Store().UpdateLastCheckInTime("000101", CheckIn());
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), CheckIn());
    EXPECT_EQ(Count("select count(*) from T_Room where RoomNo='000101' and LastCheckInTime is not null"), 2);
    EXPECT_EQ(Count("select count(*) from T_Room"), 2);
    EXPECT_EQ(Log(), TLog{}) << "no row is added while one has the key";
}

TEST_P(DoorlockRecordManagerTest, DateTimesRoundTripToTheSecond) {
    CreateDatabase();
    Start();
    const TDateTime now = Now();
    const std::vector<TDateTime> times = {CheckIn(), EncodeDateTime(1999, 12, 31, 23, 59, 59, 0),
                                          EncodeDateTime(2024, 2, 29, 0, 0, 0, 0), 0, now};
    for (size_t i = 0; i < times.size(); ++i) Store().AddRoom("R" + std::to_string(i), times[i]);
    for (size_t i = 0; i + 1 < times.size(); ++i)
        EXPECT_EQ(Store().GetLastCheckInTime("R" + std::to_string(i)), times[i]) << i;
    const TDateTime stored = Store().GetLastCheckInTime("R" + std::to_string(times.size() - 1));
    EXPECT_LE(stored, now);
    EXPECT_GT(stored, now - 1.0 / 86400) << "only the milliseconds may go";
}

TEST_P(DoorlockRecordManagerTest, IssueCardRecordKeepsEveryColumnAndAnEmptyRegisterIdIsText) {
    CreateDatabase();
    Start();
    const TDateTime last = EncodeDateTime(2024, 1, 30, 12, 0, 0, 0),
                    checkOut = EncodeDateTime(2024, 2, 2, 12, 0, 0, 0),
                    operating = EncodeDateTime(2024, 1, 31, 14, 21, 7, 0);
    Store().AddIssueCardRecord("", "1234567890123456", "000101", 1, last, CheckIn(), checkOut, true, "张三",
                               operating);
    Store().AddIssueCardRecord("R42", "7", "000102", 1, CheckIn(), CheckIn(), checkOut, false, "O'Brien",
                               operating);
    EXPECT_EQ(Log(), TLog{});

    std::string registerId, cardNo, roomNo, guestName, lastText, checkInText, checkOutText, operatingText;
    int cardType = 0, isCopy = -1;
    soci::indicator registerIdIndicator = soci::i_null;
    *Db() << "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
             "case when IsCopy then 1 else 0 end, GuestName, OpratingTime from T_IssueCardRecord where "
             "CardNo='1234567890123456'",
        soci::into(registerId, registerIdIndicator), soci::into(cardNo), soci::into(roomNo),
        soci::into(cardType), soci::into(lastText), soci::into(checkInText), soci::into(checkOutText),
        soci::into(isCopy), soci::into(guestName), soci::into(operatingText);
    EXPECT_EQ(registerIdIndicator, soci::i_ok);
    EXPECT_EQ(registerId, "");
    EXPECT_EQ(cardNo, "1234567890123456");
    EXPECT_EQ(roomNo, "000101");
    EXPECT_EQ(cardType, 1);
    EXPECT_EQ(isCopy, 1);
    EXPECT_EQ(guestName, "张三");
    // Every backend keeps the times as readable text to the second; SQLite's ODBC driver writes the
    // (zero) milliseconds too.
    const std::string fraction = GetParam() == TBackend::Odbc ? ".000" : "";
    EXPECT_EQ(lastText, "2024-01-30 12:00:00" + fraction);
    EXPECT_EQ(checkInText, "2024-01-31 14:20:05" + fraction);
    EXPECT_EQ(checkOutText, "2024-02-02 12:00:00" + fraction);
    EXPECT_EQ(operatingText, "2024-01-31 14:21:07" + fraction);

    EXPECT_EQ(Count("select count(*) from T_IssueCardRecord where RegisterId is null"), 0);
    EXPECT_EQ(Count("select count(*) from T_IssueCardRecord where GuestName='O''Brien' and not IsCopy"), 1);
}

TEST_P(DoorlockRecordManagerTest, FailedOperationIsLoggedAndTheNextOneWorks) {
    CreateDatabase();
    Start();
    *Db() << "alter table T_Room rename to T_RoomAway";
    Store().AddRoom("000101", CheckIn());
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), 0);
    Store().UpdateLastCheckInTime("000101", CheckIn());
    const TLog failed = Log();
    ASSERT_EQ(failed.size(), 3u);
    for (const std::string& entry : failed)
        EXPECT_NE(Lower(entry).find("t_room"), std::string::npos) << entry;

    *Db() << "alter table T_RoomAway rename to T_Room";
    Store().AddRoom("000101", CheckIn());
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), CheckIn());
    EXPECT_EQ(Log().size(), 4u);
    EXPECT_EQ(Log().back(), "新建房间000101") << "logged only after an insert that worked";
}

// An audit row whose insert was under way when the program died is decided by the count of equal rows
// that the spool noted before the insert: written once, never twice, also beside an equal row of its own.
TEST_P(DoorlockRecordManagerTest, RowsLeftInTheSpoolAreWrittenOnce) {
    CreateDatabase();
    const TIssueCardRecord row{"R7",      "20152403151430", "0215", 1,       CheckIn(),
                               CheckIn(), CheckIn(),        false,  "Guest", CheckIn()};
    const auto insert = [&] {
        TDoorlockRecordManager store;
        store.Open(Connection);
        store.AddIssueCardRecord(row.RegisterId, row.CardNo, row.RoomNo, row.CardType, row.LastCheckInTime,
                                 row.CheckInTime, row.CheckOutTime, row.IsCopy, row.GuestName,
                                 row.OpratingTime);
    };
    const struct {
        const char* Name;
        int EqualBefore;                    // equal rows in the table before the interrupted run
        std::optional<std::int64_t> Begun;  // what the spool noted; nothing: the insert never began
        bool Committed;                     // the interrupted insert reached the table
        int Expected;
    } cases[] = {
        {"never begun", 0, std::nullopt, false, 1},
        {"begun, not committed", 0, 0, false, 1},
        {"begun and committed", 0, 0, true, 1},
        {"an equal row before, not committed", 1, 1, false, 2},
        {"an equal row before, committed", 1, 1, true, 2},
        {"an equal row before, never begun", 1, std::nullopt, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        *Db() << "delete from T_IssueCardRecord";
        for (int i = 0; i < c.EqualBefore + (c.Committed ? 1 : 0); ++i) insert();
        std::filesystem::remove(RecordStoreSpool(Home.Path()));
        {
            TAuditSpool spool(RecordStoreSpool(Home.Path()));
            const std::uint64_t seq = spool.Append(row);
            if (c.Begun) spool.Begin(seq, *c.Begun);
        }
        Start();
        EXPECT_TRUE(Store().WaitForRows(std::chrono::seconds(30)));
        EXPECT_EQ(Count("select count(*) from T_IssueCardRecord"), c.Expected);
        Services.reset();
        EXPECT_EQ(TAuditSpool::CountUndone(RecordStoreSpool(Home.Path())), 0u);
    }
}

// A failed statement's line in the log names the statement, never the guest's values bound to it.
TEST_P(DoorlockRecordManagerTest, DatabaseErrorsDoNotRepeatBoundValues) {
    CreateDatabase();
    Start();
    *Db() << "drop table T_IssueCardRecord";
    Store().AddIssueCardRecord("REG-SECRET", "1", "000101", 1, CheckIn(), CheckIn(), CheckIn(), false,
                               "Ms Secret", CheckIn());
    const TLog log = Log();
    ASSERT_FALSE(log.empty());
    for (const std::string& entry : log) {
        EXPECT_EQ(entry.find("Secret"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("SECRET"), std::string::npos) << entry;
    }
    EXPECT_NE(Lower(log.front()).find("t_issuecardrecord"), std::string::npos) << log.front();
}

TEST_P(DoorlockRecordManagerTest, MissingDatabaseIsLoggedPerOperationUntilItAppears) {
    Start();
    ASSERT_EQ(Log().size(), 1u) << "the failed open at start-up";

    EXPECT_EQ(Store().GetLastCheckInTime("000101"), 0);
    Store().UpdateLastCheckInTime("000101", CheckIn());
    Store().AddRoom("000102", CheckIn());
    Store().AddIssueCardRecord("", "1", "000101", 1, CheckIn(), CheckIn(), CheckIn(), false, "", CheckIn());
    const TLog failed = Log();
    EXPECT_EQ(failed.size(), 5u);
    for (const std::string& entry : failed) EXPECT_EQ(entry.find("新建房间"), std::string::npos) << entry;
    if (GetParam() == TBackend::SQLite) {
        EXPECT_FALSE(std::filesystem::exists(Home.Path() / "Client.mdb"))
            << "no empty database made by a failed open";
    }

    CreateDatabase();  // while the program runs
    Store().UpdateLastCheckInTime("000101", CheckIn());
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), CheckIn());
    // The waiting audit row is tried again whenever the store is woken or its retry is due, so it may
    // reach the table at any moment from now on, and its success line with it.
    TLog now = Log();
    std::erase(now, "记录库又可以写入了，等待的发卡记录已全部补写");
    EXPECT_EQ(now.size(), 6u);
    EXPECT_EQ(now.back(), "新建房间000101");
}

TEST_P(DoorlockRecordManagerTest, BrokenConnectionIsReopenedWithoutAnError) {
    if (GetParam() != TBackend::PostgreSQL) GTEST_SKIP() << "only a server connection breaks under the store";
    CreateDatabase();
    Start();
    Store().UpdateLastCheckInTime("000101", CheckIn());
    // What the store sees of a server restart: its session is gone.
    const std::string others =
        "from pg_stat_activity where datname='" + DbName + "' and pid<>pg_backend_pid()";
    PgAdmin("select pg_terminate_backend(pid) " + others);
    int left = 1;
    for (int i = 0; i < 300 && left > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        soci::session admin(PgServer());
        admin << "select count(*) " + others, soci::into(left);
    }
    ASSERT_EQ(left, 0);

    EXPECT_EQ(Store().GetLastCheckInTime("000101"), CheckIn());
    EXPECT_EQ(Log(), TLog{"新建房间000101"});
}

TEST_P(DoorlockRecordManagerTest, EightThreadsAtOnceLoseNothing) {
    CreateDatabase();
    Start();
    constexpr int Threads = 8, Rounds = 25, Rooms = 4;
    std::atomic<int> zeroReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < Rounds; ++r) {
                const std::string room = "R" + std::to_string(r % Rooms);
                const TDateTime time = IncMinute(CheckIn(), t * Rounds + r);
                Store().UpdateLastCheckInTime(room, time);
                if (Store().GetLastCheckInTime(room) == 0) ++zeroReads;
                Store().AddIssueCardRecord("T" + std::to_string(t), std::to_string(t * Rounds + r), room, 1,
                                           time, time, IncMinute(time, 60), r % 2 == 1, "客人", Now());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(zeroReads, 0);
    EXPECT_EQ(Count("select count(*) from T_IssueCardRecord"), Threads * Rounds);
    EXPECT_EQ(Count("select count(distinct CardNo) from T_IssueCardRecord"), Threads * Rounds);
    EXPECT_EQ(Count("select count(*) from T_Room"), Rooms) << "update-or-add is one operation";
    TLog log = Log();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (TLog{"新建房间R0", "新建房间R1", "新建房间R2", "新建房间R3"})) << "and no error";
}

TEST_P(DoorlockRecordManagerTest, CreateTablesRefusesTablesThatExist) {
    CreateDatabase();
    Start();
    Store().AddRoom("000101", CheckIn());
    auto createError = [&]() -> std::string {
        try {
            TDoorlockRecordManager::CreateTables(Connection);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "created";
    };
    EXPECT_EQ(createError(), "数据库中已经有表 T_Room 和 T_IssueCardRecord，什么都没有建");
    *Db() << "drop table T_IssueCardRecord";
    EXPECT_EQ(createError(), "数据库中已经有表 T_Room，什么都没有建");
    EXPECT_THROW(Count("select count(*) from T_IssueCardRecord"), soci::soci_error) << "nothing was created";
    EXPECT_EQ(Store().GetLastCheckInTime("000101"), CheckIn()) << "nothing was lost";
}

TEST(DoorlockRecordManagerSqliteTest, AnyPathIsSafeInTheConnectionString) {
    TTempDir dir;
    const std::filesystem::path folder = dir.Path() / "a b%20?mode=rwc#'\" timeout=x;房";
    std::filesystem::create_directory(folder);
    const std::string connection = TDoorlockRecordManager::SqliteConnectionString(folder / "Client.mdb");

    TDoorlockRecordManager store;
    EXPECT_THROW(store.Open(connection), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "opening never makes a database";

    TDoorlockRecordManager::CreateTables(connection);
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder), {}).size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(folder / "Client.mdb"));
    store.Open(connection);
    store.UpdateLastCheckInTime("000101", CheckIn());
    EXPECT_EQ(store.GetLastCheckInTime("000101"), CheckIn());
}

// A Client.mdb that is no database, or a database without the tables, is reported when the program
// starts, not at the first card.
TEST(DoorlockRecordManagerSqliteTest, BrokenDatabaseFileIsLoggedAtStart) {
    const struct {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Make;
        const char* Logged;
    } cases[] = {
        {"not a database",
         [](const std::filesystem::path& File) { WriteFileBytes(File, std::string(4096, 'x')); },
         "file is not a database"},
        {"no tables",
         [](const std::filesystem::path& File) {
             soci::session("sqlite3://db=" + File.string()) << "create table Other (x)";
         },
         "no such table: T_Room"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir home;
        c.Make(home.Path() / "Client.mdb");
        WriteStoreOptions(home.Path());
        { TProcessServices services(home.Path(), StartDoorlockRecordManager); }
        const TLog log = LogOf(home.Path());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(c.Logged), std::string::npos) << log[0];
    }
}

TEST(DoorlockRecordManagerConnectionTest, PasswordsNeverReachTheLog) {
    TTempDir nowhere;  // a socket folder without a server: every connection fails at once
    const std::string server = "host=" + nowhere.Path().string();
    struct TCase {
        std::string Connection;
        std::vector<std::string> Secrets;
    };
    const TCase cases[] = {
        {"postgresql://" + server + " user=kb password=Secret1", {"Secret1"}},
        {"postgresql://" + server + " PASSWORD = Secret2", {"Secret2"}},
        {"postgresql://" + server + " password=Secret3 Three3", {"Secret3", "Three3"}},
        {"postgresql://" + server + " password='Secret4 Four4'", {"Secret4", "Four4"}},
        {"postgresql://dbname=postgresql://kb:Secret5@localhost/kb?" + server, {"Secret5"}},
    };
    for (const TCase& c : cases) {
        TTempDir home;
        WriteStoreOptions(home.Path(), "[Database]\r\nConnection=" + c.Connection + "\r\n");
        {
            TProcessServices services(home.Path(), StartDoorlockRecordManager);
            DoorlockRecordManager->GetLastCheckInTime("000101");
            try {
                TDoorlockRecordManager::CreateTables(c.Connection);
                ADD_FAILURE() << "no server, yet created";
            } catch (const std::exception& e) {
                WriteLog(e.what());
            }
        }
        const TLog log = LogOf(home.Path());
        EXPECT_EQ(log.size(), 3u) << c.Connection;
        for (const std::string& entry : log)
            for (const std::string& secret : c.Secrets)
                EXPECT_EQ(entry.find(secret), std::string::npos) << entry;
    }
}

// keybridge --create-database, the real program on a home folder of its own.
TEST(DoorlockRecordManagerProgramTest, CreateDatabaseMakesTheTablesOnceAndExits) {
    TTempDir home;
    auto run = [&] {
        const TProgramRun program =
            RunProgram({BuildProgram("keybridge"), "--home", home.Path().string(), "--create-database"});
        return std::make_pair(program.ExitCode, program.Stdout + program.Stderr);
    };
    auto [code, output] = run();
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output,
              "keybridge: 已在 " + home.Path().string() + " 的数据库中建好表 T_Room 和 T_IssueCardRecord\n");
    EXPECT_FALSE(std::filesystem::exists(TLogFile::FileNameFor(home.Path(), Now())))
        << "it starts nothing else";

    std::tie(code, output) = run();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(output, "keybridge: 无法在 " + home.Path().string() +
                          " 的数据库中建表: 数据库中已经有表 T_Room 和 T_IssueCardRecord，什么都没有建\n");

    TDoorlockRecordManager store;
    store.Open(TDoorlockRecordManager::SqliteConnectionString(home.Path() / "Client.mdb"));
    store.AddRoom("000101", CheckIn());
    EXPECT_EQ(store.GetLastCheckInTime("000101"), CheckIn());
}

// A spool line of an earlier run: row Seq of registration Register, every date-time Moment.
std::string SpoolRow(std::uint64_t Seq, const std::string& Register, const std::string& Moment = "45322.5") {
    return "R|" + std::to_string(Seq) + "|" + Register + "|1|000101|1|" + Moment + "|" + Moment + "|" +
           Moment + "|0|Guest|" + Moment + "\n";
}

// An earlier run's rows come back a batch at a time, in order, each once, with their Begin notes; rows
// that name no real moment are set aside into the side file, once, and never given.
TEST(AuditSpoolTest, LeftoverRowsComeInBatchesAndImpossibleDatesAreSetAside) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "audit-spool.txt";
    std::string text;
    for (std::uint64_t seq = 1; seq <= 1000; ++seq) text += SpoolRow(seq, "R" + std::to_string(seq));
    for (std::uint64_t seq = 3; seq <= 1000; seq += 3) text += "D|" + std::to_string(seq) + "\n";
    text += "B|5|2\nnot a line\n";
    const char* impossible[] = {"nan", "inf", "-inf", "1e300", "-1e300", "2958466", "x"};
    std::uint64_t seq = 1001;
    for (const char* moment : impossible) text += SpoolRow(seq++, "BAD", moment);
    text += SpoolRow(seq, "CUT").substr(0, 10);  // a line cut short by a crash
    WriteFileBytes(file, text);
    EXPECT_EQ(TAuditSpool::Inspect(file).Undone, 667u);
    EXPECT_EQ(TAuditSpool::Inspect(file).Unusable, std::size(impossible));

    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        TAuditSpool spool(file);
        EXPECT_EQ(spool.SetAsideCount(), opening == 0 ? std::size(impossible) : 0u);
        EXPECT_EQ(spool.LeftoverPending(), 667u);
        std::vector<std::size_t> batches;
        std::uint64_t last = 0;
        for (auto batch = spool.NextLeftover(256); !batch.empty(); batch = spool.NextLeftover(256)) {
            batches.push_back(batch.size());
            for (const TAuditSpool::TEntry& entry : batch) {
                EXPECT_GT(entry.Seq, last);
                EXPECT_NE(entry.Seq % 3, 0u);
                EXPECT_EQ(entry.Row.RegisterId, "R" + std::to_string(entry.Seq));
                EXPECT_EQ(entry.EqualRowsBefore,
                          entry.Seq == 5 ? std::optional<std::int64_t>(2) : std::nullopt);
                last = entry.Seq;
            }
        }
        EXPECT_EQ(batches, (std::vector<std::size_t>{256, 256, 155}));
        EXPECT_EQ(spool.LeftoverPending(), 0u);
        if (opening == 1) {
            EXPECT_EQ(spool.Append(TIssueCardRecord{}), 1008u) << "numbers go past every one seen";
        }
    }
    const std::vector<std::string> setAside = TextLines(ReadFileBytes(TAuditSpool::SetAsideFile(file)));
    ASSERT_EQ(setAside.size(), std::size(impossible));
    EXPECT_EQ(TAuditSpool::SetAsideLines(file), std::size(impossible));
    for (std::size_t i = 0; i < setAside.size(); ++i)
        EXPECT_EQ(setAside[i] + "\n", SpoolRow(1001 + i, "BAD", impossible[i]));
    EXPECT_EQ(TAuditSpool::SetAsideFile(file), dir.Path() / "audit-spool-rejected.txt");
}

// The same through the store at start: the usable rows reach the table; the others are said in a status
// line naming the side file.
TEST(DoorlockRecordManagerSqliteTest, SpoolRowsWithImpossibleDatesAreReportedNotUsed) {
    TTempDir home;
    WriteStoreOptions(home.Path());
    TDoorlockRecordManager::CreateTables(
        TDoorlockRecordManager::SqliteConnectionString(home.Path() / "Client.mdb"));
    const std::filesystem::path spool = RecordStoreSpool(home.Path());
    WriteFileBytes(spool, SpoolRow(1, "GOOD1") + SpoolRow(2, "BAD", "nan") + SpoolRow(3, "BAD", "1e300") +
                              SpoolRow(4, "GOOD2"));
    ClearStatusReport();
    TProcessServices services(home.Path(), StartDoorlockRecordManager);
    EXPECT_TRUE(DoorlockRecordManager->WaitForRows(std::chrono::seconds(30)));
    int good = 0, all = 0;
    soci::session db(TDoorlockRecordManager::SqliteConnectionString(home.Path() / "Client.mdb"));
    db << "select count(*) from T_IssueCardRecord where RegisterId like 'GOOD%'", soci::into(good);
    db << "select count(*) from T_IssueCardRecord", soci::into(all);
    EXPECT_EQ(good, 2);
    EXPECT_EQ(all, 2);
    const std::string line = "无法使用的发卡记录（日期或字段无效，不会写入记录库）: 2 条在 " +
                             TAuditSpool::SetAsideFile(spool).string();
    const auto& report = StatusReport();
    EXPECT_TRUE(std::any_of(report.begin(), report.end(),
                            [&](const TStatusLine& Line) { return Line.Text == line && Line.Problem; }));
}

// A request served on this thread, for the store's budget.
class TTestRequest : public TRequestContext {
public:
    bool PeerGone() const override { return false; }
    bool Stopping() const override { return false; }
};

// The SQLite file held by another connection: one statement of a request runs out of the limit, the rest
// of that request's store work fails at once (said in the log); the next request has a budget of its own.
// Rows that the spool cannot take (its path is a folder) wait in memory and reach the table once the lock
// goes; a row still in memory at the end is said on standard error.
TEST(DoorlockRecordManagerSqliteTest, LockedStoreSpendsARequestsBudgetOnceAndKeepsUnspooledRows) {
    TTempDir home;
    WriteStoreOptions(home.Path(), "[Database]\r\nStatementTimeoutSeconds=1\r\n");
    const std::string connection = TDoorlockRecordManager::SqliteConnectionString(home.Path() / "Client.mdb");
    TDoorlockRecordManager::CreateTables(connection);
    std::filesystem::create_directory(RecordStoreSpool(home.Path()));
    // Should the row's first attempt end before the lock goes, the retry comes soon, not after 2 s.
    std::optional<TProcessServices> services(
        std::in_place, home.Path(), [](const std::filesystem::path& Home) {
            return StartRecordStore(Home, {.RowRetryInterval = std::chrono::milliseconds(50)});
        });
    auto lock = std::make_unique<soci::session>(connection);
    *lock << "begin exclusive";
    const auto copyCard = [] {
        TTestRequest request;
        TRequestScope scope(request);
        EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime("000101"), 0);
        EXPECT_TRUE(RequestStoreBudgetSpent());
        DoorlockRecordManager->AddRoom("000101", CheckIn());
        DoorlockRecordManager->AddIssueCardRecord("R1", "1", "000101", 1, CheckIn(), CheckIn(), CheckIn(),
                                                  true, "Guest", CheckIn());
    };
    copyCard();
    const TLog log = LogOf(home.Path());
    const auto count = [&](const std::string& Text) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string& Entry) { return Entry.find(Text) != std::string::npos; });
    };
    EXPECT_EQ(count("database is locked"), 1) << "one statement ran out of the limit";
    EXPECT_EQ(count("记录库在这次请求中已经用完 1 秒的时限，这次操作没有执行"), 1);
    // The spool took no row: it is not said to have.
    EXPECT_EQ(
        count("记录库在这次请求中已经用完 1 秒的时限；发卡记录暂时只在内存中，记录库或暂存文件恢复后写入"),
        1);
    EXPECT_FALSE(RequestStoreBudgetSpent()) << "the budget is the request's";

    lock.reset();  // rolled back
    EXPECT_TRUE(DoorlockRecordManager->WaitForRows(std::chrono::seconds(30)));
    int rows = 0;
    soci::session(connection) << "select count(*) from T_IssueCardRecord", soci::into(rows);
    EXPECT_EQ(rows, 1);

    lock = std::make_unique<soci::session>(connection);
    *lock << "begin exclusive";
    DoorlockRecordManager->AddIssueCardRecord("R2", "2", "000101", 1, CheckIn(), CheckIn(), CheckIn(), false,
                                              "Guest", CheckIn());
    testing::internal::CaptureStderr();
    services.reset();
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("keybridge: 警告: 1 条发卡记录没有写入记录库，也无法暂存，已经丢失"),
              std::string::npos)
        << stderrText;
}

// Replaying an earlier run's rows never holds up a live row: here the table refuses every replayed row
// (a trigger), and a live row still goes in at once.
TEST(DoorlockRecordManagerSqliteTest, ReplayNeverHoldsUpALiveRow) {
    TTempDir home;
    WriteStoreOptions(home.Path());
    const std::string connection = TDoorlockRecordManager::SqliteConnectionString(home.Path() / "Client.mdb");
    TDoorlockRecordManager::CreateTables(connection);
    soci::session(connection) << "create trigger HoldOld before insert on T_IssueCardRecord "
                                 "when new.RegisterId = 'OLD' begin select raise(abort, 'held'); end";
    std::string text;
    for (std::uint64_t seq = 1; seq <= 600; ++seq) text += SpoolRow(seq, "OLD");
    WriteFileBytes(RecordStoreSpool(home.Path()), text);
    std::optional<TProcessServices> services(std::in_place, home.Path(), StartDoorlockRecordManager);
    EXPECT_FALSE(DoorlockRecordManager->WaitForRows(std::chrono::milliseconds(300)));
    const std::size_t logged = LogOf(home.Path()).size();
    DoorlockRecordManager->AddIssueCardRecord("NEW", "1", "000101", 1, CheckIn(), CheckIn(), CheckIn(), false,
                                              "Guest", CheckIn());
    int live = 0;
    soci::session(connection) << "select count(*) from T_IssueCardRecord where RegisterId = 'NEW'",
        soci::into(live);
    EXPECT_EQ(live, 1);
    const TLog log = LogOf(home.Path());
    for (std::size_t i = logged; i < log.size(); ++i) {
        EXPECT_EQ(log[i].find("发卡记录已暂存"), std::string::npos) << log[i];
        EXPECT_EQ(log[i].find("没有写入发卡记录"), std::string::npos) << log[i];
    }

    testing::internal::CaptureStderr();
    services.reset();
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("keybridge: 警告: 600 条发卡记录还没有写入记录库，已暂存在 " +
                              RecordStoreSpool(home.Path()).string() + "，下次启动时补写"),
              std::string::npos)
        << stderrText;
}

// A spool that can no longer grow (a full disk: here a file size limit at its size) keeps no row from
// a database that takes rows; the notes it could not take are said at the end.
TEST(DoorlockRecordManagerSqliteTest, SpooledRowsReachTheTableWhileTheSpoolCannotBeUpdated) {
    TTempDir home;
    WriteStoreOptions(home.Path(), "[SysOption]\r\nWriteLog=0\r\n");
    const std::string connection = TDoorlockRecordManager::SqliteConnectionString(home.Path() / "Client.mdb");
    TDoorlockRecordManager::CreateTables(connection);
    {
        // Room for the rows and the journal inside the file, so that the database needs no more.
        soci::session db(connection);
        db << "create table Filler (x blob)";
        db << "insert into Filler values (zeroblob(1048576))";
        db << "delete from Filler";
    }
    std::string text;
    for (std::uint64_t seq = 1; seq <= 2000; ++seq)
        text += SpoolRow(seq, "DONE") + "D|" + std::to_string(seq) + "\n";
    for (std::uint64_t seq = 2001; seq <= 2005; ++seq) text += SpoolRow(seq, "WAIT");
    WriteFileBytes(RecordStoreSpool(home.Path()), text);
    ASSERT_GT(text.size(), 100000u);

    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = was;
    limit.rlim_cur = text.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string stderrText;
    int rows = 0;
    {
        std::optional<TProcessServices> services(std::in_place, home.Path(), StartDoorlockRecordManager);
        EXPECT_TRUE(DoorlockRecordManager->WaitForRows(std::chrono::seconds(30)));
        soci::session(connection) << "select count(*) from T_IssueCardRecord where RegisterId = 'WAIT'",
            soci::into(rows);
        testing::internal::CaptureStderr();
        services.reset();
        stderrText = testing::internal::GetCapturedStderr();
    }
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rows, 5);
    EXPECT_NE(stderrText.find("5 条发卡记录已写入记录库，但暂存文件"), std::string::npos) << stderrText;
}

}  // namespace
