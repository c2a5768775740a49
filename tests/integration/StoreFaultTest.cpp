// keybridge --headless and --check with a record store in trouble, over loopback with the real program: a
// SQLite file locked by another process, a spool that cannot be written, a connection string with a
// password.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "tests/integration/ServeTestSupport.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A card whose stay ends long after any day the test runs; Copy "1" asks for a copy card.
std::string IssueRequest(const std::string& Room, const std::string& Copy = "0") {
    return DoorRequest("IssueCard", {"REQ", "REG-7", "1", "2", Room, "Guest", "2024-03-15", "14:30",
                                     "2099-03-17", "12:00", Copy});
}
bool Issued(const std::optional<std::string>& Answer) {
    return Answer.value_or("").find("<ResultCode>200</ResultCode>") != std::string::npos;
}

class StoreFaultTest : public ::testing::Test, protected TDoorlockHome {};

// A copy card reads the room's time, stores one for a room without it, and adds an audit row: three
// statements. With the file locked, the first runs out of the limit and the rest fail at once, so the
// card is answered within one limit (2 s) and a second.
TEST_F(StoreFaultTest, CopyCardWithALockedStoreIsAnsweredWithinOneStatementLimit) {
    Prepare("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n",
            "[Database]\r\nStatementTimeoutSeconds=2\r\n");
    FServer.Start(FPort);
    TExclusiveLock lock(Home() / "Client.mdb");
    const auto asked = TClock::now();
    EXPECT_TRUE(Issued(Send(IssueRequest("15", "1"))));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - asked), 3000ms);
    lock.Release();
    EXPECT_EQ(WaitForRecords(1), 1u) << "the audit row waited and went in";
    EXPECT_EQ(FServer.Stop(), 0);
}

// The spool cannot be written (its path is a folder, which holds even for root): the rows wait in memory
// and reach the table once the database takes rows; a row that never could is said on standard error and
// as a status line on standard output when the program stops.
TEST_F(StoreFaultTest, RowsTheSpoolCannotTakeReachTheTableOrAreSaidLost) {
    Prepare("SaveDoorlockRecord=1\r\n", "[Database]\r\nStatementTimeoutSeconds=1\r\n");
    std::filesystem::create_directory(Home() / "audit-spool.txt");
    FServer.Start(FPort);
    {
        TExclusiveLock lock(Home() / "Client.mdb");
        EXPECT_TRUE(Issued(Send(IssueRequest("15"))));
    }
    EXPECT_EQ(WaitForRecords(1), 1u);

    TExclusiveLock lock(Home() / "Client.mdb");
    EXPECT_TRUE(Issued(Send(IssueRequest("16"))));
    EXPECT_EQ(FServer.Stop(), 0);
    const std::string lost = "1 条发卡记录没有写入记录库，也无法暂存，已经丢失";
    EXPECT_NE(FServer.Stderr().find("keybridge: 警告: " + lost), std::string::npos) << FServer.Stderr();
    EXPECT_NE(FServer.Stdout().find(lost), std::string::npos) << FServer.Stdout();
}

// The password of a connection string, in the URI forms too, appears in no output of the program: not in
// --check, not on the console of a start, not in the log.
TEST_F(StoreFaultTest, TheConnectionPasswordShowsNowhere) {
    const std::string port = std::to_string(FreePort());  // nothing listens there
    for (const std::string& connection :
         {"postgresql://postgresql://frontdesk:Sekr3t-URI@127.0.0.1:" + port + "/keybridge",
          "postgresql://frontdesk:Sekr3t-URI@127.0.0.1:" + port + "/keybridge",
          "postgresql://host=127.0.0.1 port=" + port + " dbname=keybridge password=Sekr3t-URI"}) {
        SCOPED_TRACE(connection);
        TDoorlockHome home;
        home.Prepare("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n",
                     "[Database]\r\nConnection=" + connection + "\r\n", false);
        const TProgramRun check =
            RunProgram({BuildProgram("keybridge"), "--home", home.Home().string(), "--check"});
        EXPECT_EQ(check.ExitCode, 1);
        EXPECT_NE(check.Stdout.find("记录库: postgresql host=127.0.0.1 port=" + port +
                                    " dbname=keybridge，无法使用"),
                  std::string::npos)
            << check.Stdout;
        home.FServer.Start(home.FPort);
        EXPECT_TRUE(Issued(home.Send(IssueRequest("15", "1"))));
        EXPECT_EQ(home.FServer.Stop(), 0);
        for (const std::string& shown : {check.Stdout, check.Stderr, home.FServer.Stdout(),
                                         home.FServer.Stderr(), ReadTodaysLog(home.Home())})
            EXPECT_EQ(shown.find("Sekr3t"), std::string::npos) << shown;
    }
}

}  // namespace
