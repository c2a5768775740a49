// keybridge --headless under faults, over loopback with the real program: a database that hangs or is
// locked, an encoder slower than its limit, a PMS that gives up, a stop in the middle of card writes, and
// the audit rows that must survive all of it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "tests/integration/ServeTestSupport.h"
#include "wire/MessageFramer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string ReadRequest = DoorRequest("ReadCard");
const std::string EraseRequest = DoorRequest("EraseCard");
std::string IssueRequest(const std::string& Room = "15") {
    return DoorRequest("IssueCard", {"REQ", "REG-7", "1", "2", Room, "Guest", "2024-03-15", "14:30",
                                     "2024-03-17", "12:00", "0"});
}
const std::string FailedRead = DoorAnswer("500", "读卡失败", "0");
const std::string FailedIssue = DoorAnswer("500", "发卡失败", "0");

// A TCP server that accepts every connection and never says a word: a hung database server.
class THungServer {
public:
    THungServer() : Port(FreePort()) {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FSocket, 64) != 0)
            throw std::runtime_error("cannot listen for the hung server");
        FThread = std::thread([this] {
            for (;;) {
                const int peer = ::accept(FSocket, nullptr, nullptr);
                if (peer < 0) return;
                FPeers.push_back(peer);  // held open, never answered
            }
        });
    }
    ~THungServer() {
        ::shutdown(FSocket, SHUT_RDWR);
        ::close(FSocket);
        FThread.join();
        for (const int peer : FPeers) ::close(peer);
    }
    const int Port;

private:
    int FSocket = -1;
    std::thread FThread;
    std::vector<int> FPeers;  // the accepting thread's own until it has ended
};

class FaultTest : public ::testing::Test, protected TDoorlockHome {
protected:
    void Start(const std::string& DoorlockOptions, const std::string& MoreLines = "") {
        Prepare(DoorlockOptions, MoreLines);
        FServer.Start(FPort);
    }

    // Waits until the log holds an entry that contains Text: the log's writer thread puts a line in the
    // file a little after the request that wrote it may have been answered.
    bool LogShows(const std::string& Text, std::chrono::milliseconds Patience = TWireClient::Patience) const {
        const auto deadline = TClock::now() + Patience;
        do {
            for (const std::string& entry : LogEntries(Home()))
                if (entry.find(Text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        } while (TClock::now() < deadline);
        return false;
    }
    // How many log entries begin with Prefix.
    std::size_t LogCount(const std::string& Prefix) const {
        const auto log = LogEntries(Home());
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](const std::string& E) { return E.starts_with(Prefix); }));
    }
    // Whether a card operation is under way: the virtual encoder holds its slot's lock for the whole call.
    bool EncoderBusy() const {
        const int fd = ::open((Home() / "encoder" / "port-0.card.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return busy;
    }
    // Waits until the Count-th request has begun and its card operation holds the encoder.
    bool WriteUnderWay(std::size_t Count = 1) const {
        return WaitFor([&] { return LogCount("执行操作->") >= Count && EncoderBusy(); });
    }
    // The spool's size in bytes; 0 when there is none.
    std::uintmax_t SpoolSize() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(Home() / "audit-spool.txt", ec);
        return ec ? 0 : size;
    }
};

std::chrono::milliseconds Since(TClock::time_point Start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start);
}

// How long keybridge takes to listen when nothing hangs, on this machine now: what a bound on a start with
// a hanging part allows beside the part's own limit.
std::chrono::milliseconds OrdinaryStart() {
    TTempDir home;
    const int port = FreePort();
    WriteFileBytes(home.Path() / "Option.ini",
                   "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");
    TServerProcess server(home.Path());
    const auto launched = TClock::now();
    server.Start(port);
    const auto took = Since(launched);
    server.Stop();
    return took;
}

// A PostgreSQL server that accepts and never answers: the listener is up within the connect limit (5 s)
// plus 1 s (beyond what an ordinary start takes here); a card write with an audit row is answered within
// the statement limit (3 s) plus 1 s; a read meanwhile is answered at once.
TEST_F(FaultTest, HungDatabaseServerDelaysNeitherTheStartNorAnotherRequest) {
    THungServer database;
    Prepare("SaveDoorlockRecord=1\r\n",
            "[Database]\r\nConnection=postgresql://host=127.0.0.1 port=" + std::to_string(database.Port) +
                " dbname=keybridge user=frontdesk\r\n",
            false);
    const auto ordinary = OrdinaryStart();
    const auto launched = TClock::now();
    FServer.Start(FPort);
    EXPECT_LE(Since(launched), 6000ms + ordinary);
    // Tried before the listener came up; the log's writer thread may put the line in the file a little later.
    EXPECT_TRUE(LogShows("Cannot establish connection to the database"));

    const auto asked = TClock::now();
    auto issue = SendLater(IssueRequest());
    EXPECT_TRUE(WaitFor([&] { return LogCount("发卡成功,卡号为:") == 1; }));  // its audit row waits now
    const auto readAsked = TClock::now();
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", "20152403151430"));
    EXPECT_LE(Since(readAsked), 1000ms);
    EXPECT_EQ(issue.get(), DoorAnswer("200", "发卡成功", "20152403151430"));
    EXPECT_LE(Since(asked), 4000ms + ordinary);
    EXPECT_TRUE(LogShows("记录库在 3 秒内没有写入发卡记录；记录已暂存，记录库恢复后补写"));
    EXPECT_EQ(FServer.Stop(), 0);
}

// The SQLite file held by another connection in an exclusive transaction: the same bounds, with a statement
// limit of 1 s (the default's 3 s are waited through above); the rows written meanwhile reach the table,
// each once, when it is released.
TEST_F(FaultTest, LockedDatabaseFileDelaysNothingAndLosesNoAuditRow) {
    Prepare("SaveDoorlockRecord=1\r\n", "[Database]\r\nStatementTimeoutSeconds=1\r\n");
    const auto ordinary = OrdinaryStart();
    TExclusiveLock lock(Home() / "Client.mdb");
    const auto launched = TClock::now();
    FServer.Start(FPort);
    EXPECT_LE(Since(launched), 6000ms + ordinary);
    EXPECT_TRUE(LogShows("database is locked"));

    std::size_t written = 0;
    for (const std::string room : {"15", "16", "17"}) {
        const auto asked = TClock::now();
        auto issue = SendLater(IssueRequest(room));
        ++written;  // the card is on the encoder; its audit row waits for the database
        EXPECT_TRUE(WaitFor([&] { return LogCount("发卡成功,卡号为:") == written; }));
        const auto readAsked = TClock::now();
        EXPECT_EQ(Send(ReadRequest).value_or("").find("<ResultCode>200</ResultCode>") != std::string::npos,
                  true);
        EXPECT_LE(Since(readAsked), 1000ms);
        EXPECT_NE(issue.get().value_or("").find("<ResultCode>200</ResultCode>"), std::string::npos);
        EXPECT_LE(Since(asked), 2000ms + ordinary);
    }
    EXPECT_GT(std::filesystem::file_size(Home() / "audit-spool.txt"), 0u);
    EXPECT_EQ(std::filesystem::status(Home() / "audit-spool.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    lock.Release();
    EXPECT_EQ(WaitForRecords(3), 3u);
    // Once the program has ended, no retry can add a fourth row, and an empty spool leaves none for
    // the next start.
    EXPECT_EQ(FServer.Stop(), 0);
    EXPECT_EQ(Records(), 3u);
    EXPECT_EQ(SpoolSize(), 0u);
}

// Rows that wait in the spool when the program is killed reach the table at the next start, each once,
// also when that next run is killed while it writes them.
TEST_F(FaultTest, SpooledRowsSurviveKillsAndAreWrittenOnce) {
    Prepare("SaveDoorlockRecord=1\r\n", "[Database]\r\nStatementTimeoutSeconds=1\r\n");
    {
        TExclusiveLock lock(Home() / "Client.mdb");
        TServerProcess first(Home());
        first.Start(FPort);
        for (const std::string room : {"21", "22", "23", "24"})
            EXPECT_NE(Send(IssueRequest(room)).value_or("").find("<ResultCode>200</ResultCode>"),
                      std::string::npos);
    }  // kill -9 with four rows in the spool, then the lock goes
    EXPECT_EQ(Records(), 0u);
    for (int run = 0; run < 3; ++run) {  // killed again as soon as it notes an insert or empties the spool
        const std::uintmax_t before = SpoolSize();
        TServerProcess killed(Home());
        killed.Launch();
        EXPECT_TRUE(WaitFor([&] { return SpoolSize() != before || before == 0; }));
    }
    TServerProcess last(Home());
    last.Start(FPort);
    EXPECT_EQ(WaitForRecords(4), 4u);
    EXPECT_EQ(last.Stop(), 0);  // ended: no retry can add a fifth row
    EXPECT_EQ(Records(), 4u);
    EXPECT_EQ(SpoolSize(), 0u);
}

// A PostgreSQL server of the test's own, which it stops and starts again (scripts/pg-test-server.sh).
class TOwnPostgres {
public:
    // Its folder lies directly in the temporary folder: the server's own user must reach it.
    TOwnPostgres()
        : FDir(std::filesystem::temp_directory_path() / ("keybridge-pg-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(std::random_device{}()))) {
        Connection = Shell("bash " + Script() + " start " + FDir.string() + " " + std::to_string(FreePort()));
        while (!Connection.empty() && Connection.back() == '\n') Connection.pop_back();
    }
    ~TOwnPostgres() { std::system(("bash " + Script() + " stop " + FDir.string()).c_str()); }
    void Pause() { Shell("bash " + Script() + " pause " + FDir.string()); }
    void Resume() { Shell("bash " + Script() + " resume " + FDir.string()); }
    std::string Connection;

private:
    static std::string Script() { return std::string(KEYBRIDGE_SOURCE_DIR) + "/scripts/pg-test-server.sh"; }
    std::filesystem::path FDir;
};

// PostgreSQL gone for a while: the cards issued meanwhile are answered, and their rows reach the table once
// it is back, each once.
TEST_F(FaultTest, AuditRowsWaitForPostgresAndAreWrittenOnce) {
    if (std::getenv("KEYBRIDGE_TEST_PG") == nullptr) GTEST_SKIP() << "no PostgreSQL on this machine";
    TOwnPostgres database;
    Prepare("SaveDoorlockRecord=1\r\n", "[Database]\r\nConnection=" + database.Connection + "\r\n");
    FServer.Start(FPort);
    const auto rows = [&] {
        return std::stoi(Shell("psql -At '" +
                               database.Connection.substr(std::string("postgresql://").size()) +
                               "' -c 'select count(*) from T_IssueCardRecord'"));
    };
    EXPECT_NE(Send(IssueRequest("30")).value_or("").find("<ResultCode>200</ResultCode>"), std::string::npos);
    database.Pause();
    for (const std::string room : {"31", "32", "33", "34", "35"})
        EXPECT_NE(Send(IssueRequest(room)).value_or("").find("<ResultCode>200</ResultCode>"),
                  std::string::npos);
    database.Resume();
    const auto deadline = TClock::now() + TWireClient::Patience;
    while (rows() != 6 && TClock::now() < deadline) std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(FServer.Stop(), 0);  // ended: no retry can add a seventh row
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(SpoolSize(), 0u);
}

// The encoder slower than DeviceTimeoutSeconds: the request fails as a failed write within the limit plus
// 1 s; another request meanwhile fails at once; once the late call has returned, the encoder serves again.
TEST_F(FaultTest, EncoderThatDoesNotAnswerInTimeFailsTheRequestAndRecovers) {
    Start("DeviceTimeoutSeconds=1\r\n");
    Encoder("set", "delay-ms 2500");
    const auto asked = TClock::now();
    EXPECT_EQ(Send(IssueRequest()), FailedIssue);
    EXPECT_LE(Since(asked), 2000ms);
    EXPECT_TRUE(LogShows("门锁发卡器在 1 秒内没有应答"));

    const auto again = TClock::now();
    EXPECT_EQ(Send(ReadRequest), FailedRead);
    EXPECT_LE(Since(again), 500ms);
    EXPECT_TRUE(LogShows("门锁发卡器仍在执行一个超时的操作，请求没有执行"));

    EXPECT_TRUE(LogShows("门锁发卡器的超时操作已经结束"));
    Encoder("set", "delay-ms 0");
    // The late write did reach the card.
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", "20152403151430"));
    EXPECT_EQ(FServer.Stop(), 0);
}

// An erase queued behind a slow write, whose PMS gave up before its turn, never touches the new card.
TEST_F(FaultTest, RequestWhosePmsHasGoneDoesNotDriveTheEncoder) {
    Start("");
    Encoder("set", "delay-ms 1500");
    auto issue = SendLater(IssueRequest());
    EXPECT_TRUE(WriteUnderWay());
    TWireClient impatient(FPort);
    impatient.Send(FrameMessage(EraseRequest));
    ASSERT_TRUE(LogShows("收到消息: \r\n" + EraseRequest));  // waiting for its turn
    impatient.Abort();  // gone before its turn: the connection can no longer take an answer
    EXPECT_EQ(issue.get(), DoorAnswer("200", "发卡成功", "20152403151430"));
    EXPECT_TRUE(LogShows("PMS 已经断开连接，请求没有执行"));
    EXPECT_EQ(Encoder("show"), "guest 00100201524031514302403171200\n");
    EXPECT_EQ(FServer.Stop(), 0);
}

// SIGTERM while eight card writes wait for a slow encoder: the write under way finishes and is answered;
// the others end without touching the encoder; every card written got its "200".
TEST_F(FaultTest, StopAnswersEveryCardWrittenAndStartsNoOther) {
    Start("SaveDoorlockRecord=1\r\n");
    Encoder("set", "delay-ms 300");
    const int beepsBefore = Beeps();
    std::vector<std::future<std::optional<std::string>>> writes;
    for (int i = 0; i < 8; ++i) writes.push_back(SendLater(IssueRequest(std::to_string(10 + i))));
    // All eight are being handled: one write under way (or done), the others waiting for the encoder.
    const auto deadline = TClock::now() + TWireClient::Patience;
    while (TClock::now() < deadline) {
        const auto log = LogEntries(Home());
        if (std::count_if(log.begin(), log.end(),
                          [](const std::string& E) { return E.starts_with("收到消息"); }) == 8)
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(FServer.Stop(), 0);

    int answered = 0;
    for (auto& write : writes) {
        const std::optional<std::string> answer = write.get();
        if (!answer) continue;
        EXPECT_NE(answer->find("<ResultCode>200</ResultCode>"), std::string::npos) << *answer;
        ++answered;
    }
    EXPECT_GE(answered, 1);
    EXPECT_LT(answered, 8);
    EXPECT_EQ(Beeps() - beepsBefore, answered);  // one beep per card written
    EXPECT_EQ(Records(), static_cast<std::size_t>(answered));
    const auto log = LogEntries(Home());
    EXPECT_EQ(std::count(log.begin(), log.end(), "程序正在停止，请求没有执行"), 8 - answered);
}

// A write that outlives the stop limit: the program waits the whole 5000 ms for it (the one test that
// waits through them), then ends with exit code 1 and its log lines, without freeing what the running write
// still uses (no sanitizer report).
TEST_F(FaultTest, StopThatTheEncoderOutlivesEndsWithoutFreeingWhatItUses) {
    Start("DeviceTimeoutSeconds=60\r\n");
    Encoder("set", "delay-ms 9000");
    auto issue = SendLater(IssueRequest());
    EXPECT_TRUE(WriteUnderWay());
    const auto stopped = TClock::now();
    EXPECT_EQ(FServer.Stop(), 1);
    EXPECT_GE(Since(stopped), 5000ms);
    EXPECT_EQ(issue.get(), std::nullopt);
    EXPECT_TRUE(LogShows("1 个连接线程在 5000 毫秒内没有结束"));
    EXPECT_NE(FServer.Stderr().find("keybridge: 1 个连接线程在 5000 毫秒内没有结束"), std::string::npos);
    EXPECT_EQ(FServer.Stderr().find("Sanitizer"), std::string::npos) << FServer.Stderr();
    EXPECT_TRUE(LogShows("停止超时：仍有操作没有结束，程序直接退出"));
}

// What a fresh home gets is for the service's user and group only.
TEST_F(FaultTest, FilesOfAFreshHomeAreNotForEveryone) {
    Start("");
    EXPECT_EQ(Send(ReadRequest).has_value(), true);
    EXPECT_EQ(FServer.Stop(), 0);
    const auto mode = [](const std::filesystem::path& File) {
        return std::filesystem::status(File).permissions() & std::filesystem::perms::all;
    };
    const auto expected = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_read;
    EXPECT_EQ(mode(Home() / "Client.mdb"), expected);
    for (const auto& entry : std::filesystem::directory_iterator(Home()))
        if (entry.path().extension() == ".LOG") {
            EXPECT_EQ(mode(entry.path()), expected);
        }

    TTempDir other;  // no Option.ini yet: the password command makes it
    Shell("echo secret | " + BuildProgram("keybridge") + " --home " + other.Path().string() +
          " --set-password");
    EXPECT_EQ(mode(other.Path() / "Option.ini"), expected);
}

}  // namespace
