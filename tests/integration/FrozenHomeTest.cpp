// keybridge over loopback with its home folder on a file system that is frozen (fsfreeze): requests are
// answered while the log and the audit spool cannot be written, the log and the spool catch up when the
// file system thaws, no audit row is lost meanwhile, and a stop while it is frozen ends within its limit,
// saying what was not written. Needs the right to mount a loop device and to freeze it (root in CI);
// skipped elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "doorlock/AuditQueue.h"
#include "doorlock/AuditSpool.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "host/StatusReport.h"
#include "tests/integration/ServeTestSupport.h"
#include "wire/MessageFramer.h"

namespace {

using namespace std::chrono_literals;

const std::string CardData = "00100201524031514302403171200";
const std::string ReadAnswer = DoorAnswer("200", "读卡成功", "20152403151430");

// A small ext4 file system in an image file, mounted through a loop device while the object lives.
class TLoopMount {
public:
    explicit TLoopMount(const std::filesystem::path& Folder)
        : FImage(Folder / "home.img"), FPath(Folder / "home") {
        std::filesystem::create_directory(FPath);
        try {
            Shell("truncate -s 16M '" + FImage.string() + "' && mkfs.ext4 -q -F '" + FImage.string() + "'");
            Shell("mount -o loop '" + FImage.string() + "' '" + FPath.string() + "'");
            FMounted = true;
        } catch (const std::runtime_error& e) {
            FReason = e.what();
        }
    }
    ~TLoopMount() {
        if (FMounted) static_cast<void>(std::system(("umount -l '" + FPath.string() + "'").c_str()));
    }
    TLoopMount(const TLoopMount&) = delete;
    TLoopMount& operator=(const TLoopMount&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Reason() const { return FReason; }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FImage, FPath;
    bool FMounted = false;
    std::string FReason;
};

// Freezes the file system at Path; thaws it when told or when the object goes, so that no test leaves a
// frozen file system behind.
class TFreeze {
public:
    explicit TFreeze(std::filesystem::path Path) : FPath(std::move(Path)) {
        Shell("fsfreeze -f '" + FPath.string() + "'");
        FFrozen = true;
    }
    ~TFreeze() { Thaw(); }
    TFreeze(const TFreeze&) = delete;
    TFreeze& operator=(const TFreeze&) = delete;

    void Thaw() {
        if (FFrozen) static_cast<void>(std::system(("fsfreeze -u '" + FPath.string() + "'").c_str()));
        FFrozen = false;
    }

private:
    std::filesystem::path FPath;
    bool FFrozen = false;
};

// Waits until Condition holds, at most TWireClient::Patience; whether it does.
template <class TCondition>
bool Eventually(TCondition Condition) {
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::ptrdiff_t Count(const std::vector<std::string>& Entries, const std::string& Entry) {
    return std::count(Entries.begin(), Entries.end(), Entry);
}

// A loop mount that can be frozen, and a folder outside it.
class FrozenDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Mount.Mounted()) GTEST_SKIP() << "cannot mount a loop file system here: " << Mount.Reason();
        try {
            Shell("fsfreeze -f '" + Mount.Path().string() + "' && fsfreeze -u '" + Mount.Path().string() +
                  "'");
        } catch (const std::runtime_error& e) {
            GTEST_SKIP() << "cannot freeze a file system here: " << e.what();
        }
    }

    TTempDir Outside;
    TLoopMount Mount{Outside.Path()};
};

// The home (Option.ini, the log and the audit spool) on the loop mount; the encoder's folder, the record
// store and keybridge's standard output and error outside it, so that only the home meets the frozen disk.
class FrozenHomeTest : public FrozenDiskTest {
protected:
    void SetUp() override {
        FrozenDiskTest::SetUp();
        if (IsSkipped()) return;
        Port = FreePort();
        const std::string encoder = (Outside.Path() / "encoder").string();
        const std::string tool = BuildProgram("virtual-encoder") + " ";
        Shell(tool + "init " + encoder + " && " + tool + "put " + encoder + " guest " + CardData);
        WriteFileBytes(Home() / "Option.ini",
                       "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) +
                           "\r\n[DoorlockOption]\r\nPortName=COM1\r\nAppPath=" + encoder + "\r\n" +
                           MoreOptions() + "[Database]\r\nConnection=" +
                           TDoorlockRecordManager::SqliteConnectionString(Outside.Path() / "Client.mdb") +
                           "\r\n");
        Shell(BuildProgram("keybridge") + " --create-database --home " + Home().string());
        Server.Start(Port);
        // Start-up's entries are on the disk before it freezes.
        ASSERT_TRUE(Eventually([&] { return !LogEntries(Home()).empty(); }));
    }

    // Further lines of [DoorlockOption], ended by CR LF.
    virtual std::string MoreOptions() const { return ""; }

    std::filesystem::path Home() const { return Mount.Path(); }

    TServerProcess Server{Outside.Path(), {"--home", Mount.Path().string()}};
    int Port = 0;
};

TEST_F(FrozenHomeTest, RequestsAreAnsweredWhileTheLogCannotBeWrittenAndTheLogCatchesUp) {
    const std::string request = DoorRequest("ReadCard");
    const std::string answered = "返回数据:" + ReadAnswer;
    TFreeze freeze(Home());
    // Answered while frozen; the log's writer waits for the disk meanwhile.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(Port, FrameMessage(request)), ReadAnswer) << i;
    EXPECT_EQ(Count(LogEntries(Home()), answered), 0) << "the log was written on a frozen disk";

    freeze.Thaw();
    EXPECT_TRUE(Eventually([&] { return Count(LogEntries(Home()), answered) == 3; }));
    EXPECT_EQ(Server.Stop(), 0) << Server.Stderr();
    EXPECT_EQ(Server.Stderr(), "");
    const std::vector<std::string> entries = LogEntries(Home());
    EXPECT_EQ(Count(entries, "收到消息: \r\n" + request), 3);
    EXPECT_EQ(Count(entries, "完成一次操作"), 3);
}

TEST_F(FrozenHomeTest, AStopWhileFrozenEndsAndSaysHowManyEntriesWereNotWritten) {
    TFreeze freeze(Home());
    EXPECT_EQ(Exchange(Port, FrameMessage(DoorRequest("ReadCard"))), ReadAnswer);
    // The process cannot leave the kernel while its writer is held there; everything else ends.
    auto stopped = std::async(std::launch::async, [&] { return Server.Stop(); });
    const std::regex said("keybridge: 日志文件 " + (Home() / "[0-9]{8}\\.LOG").string() +
                          " 有 ([0-9]+) 条日志没有写入\n");
    std::smatch match;
    std::string stderrText;
    EXPECT_TRUE(Eventually([&] {
        stderrText = Server.Stderr();
        return std::regex_search(stderrText, match, said);
    })) << stderrText;
    freeze.Thaw();
    EXPECT_EQ(stopped.get(), 0) << Server.Stderr();
    if (match.empty()) return;
    // The request's six entries at least (its receipt may have been in the writer's hands when it
    // thawed); what was given up stays out.
    EXPECT_GE(std::stoi(match[1]), 6);
    EXPECT_EQ(Count(LogEntries(Home()), "返回数据:" + ReadAnswer), 0);
}

// With audit rows on, their spool in the frozen home.
class FrozenHomeRecordsTest : public FrozenHomeTest {
protected:
    std::string MoreOptions() const override { return "SaveDoorlockRecord=1\r\n"; }

    // An IssueCard for building 1, floor 2 and Room, and its answer.
    std::optional<std::string> Issue(const std::string& Room) const {
        return Exchange(Port, FrameMessage(DoorRequest(
                                  "IssueCard", {"REQ", "REG-" + Room, "1", "2", Room, "Guest", "2024-03-15",
                                                "14:30", "2024-03-17", "12:00", "0"})));
    }
    std::string Answer(const std::string& Room) const {
        return DoorAnswer("200", "发卡成功", "20" + Room + "2403151430");
    }
    // The registrations of the table's rows, in order.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (const auto& row : QueryRows(Outside.Path() / "Client.mdb",
                                         "select RegisterId from T_IssueCardRecord order by RegisterId"))
            rows.push_back(row.at(0));
        return rows;
    }
    std::filesystem::path Spool() const { return Home() / "audit-spool.txt"; }
    std::string InMemoryWarning() const {
        return "keybridge: 警告: 发卡记录暂存文件 " + Spool().string() +
               " 无法写入或写入太慢，发卡记录暂时只在内存中等待写入记录库\n";
    }
};

// Card writes are answered while the spool cannot be written: the first card's row waits in memory (said
// on the console before the answer), the next one goes to the table, which is not on the frozen disk,
// without the spool; after the thaw every row is in the table once, the spool is empty again, and the log
// tells the story.
TEST_F(FrozenHomeRecordsTest, CardWritesAreAnsweredWhileTheSpoolIsFrozenAndNoRowIsLost) {
    TFreeze freeze(Home());
    EXPECT_EQ(Issue("15"), Answer("15"));
    EXPECT_NE(Server.Stderr().find(InMemoryWarning()), std::string::npos) << Server.Stderr();
    EXPECT_EQ(Rows(), std::vector<std::string>{}) << "the spool holds the first row until it thaws";
    EXPECT_EQ(Issue("16"), Answer("16"));
    EXPECT_TRUE(Eventually([&] { return Rows() == std::vector<std::string>{"REG-16"}; }));

    freeze.Thaw();
    EXPECT_TRUE(Eventually([&] { return Rows() == std::vector<std::string>{"REG-15", "REG-16"}; }));
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::string> entries = LogEntries(Home());
        return Count(entries, "内存中等待的发卡记录都已暂存或写入记录库") == 1;
    }));
    EXPECT_EQ(Count(LogEntries(Home()), "发卡记录暂存文件 " + Spool().string() +
                                            " 无法写入或写入太慢，发卡记录暂时只在内存中等待写入记录库"),
              1);
    EXPECT_EQ(Server.Stop(), 0) << Server.Stderr();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"REG-15", "REG-16"}));
    EXPECT_EQ(TAuditSpool::CountUndone(Spool()), 0u);
    EXPECT_EQ(Server.Stderr(), InMemoryWarning());
}

// A stop while a row waits for the frozen spool ends within its limits and says that the row may be lost.
TEST_F(FrozenHomeRecordsTest, AStopWhileARowWaitsInMemorySaysSo) {
    TFreeze freeze(Home());
    EXPECT_EQ(Issue("15"), Answer("15"));
    auto stopped = std::async(std::launch::async, [&] { return Server.Stop(); });
    const std::string said =
        "1 条发卡记录没有写入记录库，暂存文件 " + Spool().string() + " 也没有及时写完，可能已经丢失";
    EXPECT_TRUE(Eventually([&] {
        return Server.Stderr().find("keybridge: 警告: " + said + "\n") != std::string::npos;
    })) << Server.Stderr();
    freeze.Thaw();
    EXPECT_EQ(stopped.get(), 0) << Server.Stderr();
    EXPECT_NE(Server.Stdout().find("\n" + said + "\n"), std::string::npos) << Server.Stdout();
}

// The queue itself on a frozen disk: Add returns within its wait, the rows in memory only are counted in
// the window's problems, the writer may take them for the table meanwhile (but for the one the spool has
// in hand), and once the disk thaws the spool takes the rest and the problem goes.
TEST_F(FrozenDiskTest, RowsTheSpoolCannotTakeInTimeAreAProblemUntilItDoes) {
    const std::filesystem::path spool = Mount.Path() / "audit-spool.txt";
    const auto problem = [&](int Rows) {
        return std::to_string(Rows) + " 条发卡记录只在内存中（暂存文件 " + spool.string() +
               " 无法写入），写入记录库之前程序退出就会丢失";
    };
    const auto shown = [](const std::string& Problem) {
        const std::vector<std::string> problems = CurrentProblems();
        return std::find(problems.begin(), problems.end(), Problem) != problems.end();
    };
    TAuditQueue queue(
        spool, [](const std::string&) {}, [] {}, TAuditWaits{.Spool = 100ms, .Close = 60s});
    TIssueCardRecord row;
    row.RegisterId = "R1";
    TFreeze freeze(Mount.Path());  // thawed before the queue goes
    const TAuditQueue::TTicket first = queue.Add(row);
    EXPECT_FALSE(queue.Kept(first));
    EXPECT_TRUE(shown(problem(1)));
    row.RegisterId = "R2";
    const TAuditQueue::TTicket second = queue.Add(row);
    EXPECT_TRUE(shown(problem(2)));

    const std::optional<TAuditQueue::TAttempt> attempt = queue.Next();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->Row.RegisterId, "R2") << "the spool has R1 in hand";
    EXPECT_EQ(attempt->Seq, 0u);
    EXPECT_FALSE(queue.Next()) << "nothing else can be attempted";
    queue.Finish(*attempt, "", std::nullopt);
    EXPECT_TRUE(queue.Kept(second));
    EXPECT_TRUE(shown(problem(1)));

    freeze.Thaw();
    EXPECT_TRUE(queue.WaitSpooled(TWireClient::Patience));
    EXPECT_TRUE(queue.Kept(first));
    EXPECT_FALSE(shown(problem(1)));
    EXPECT_EQ(TAuditSpool::CountUndone(spool), 1u);
    const TAuditQueue::TLeft left = queue.Close();
    EXPECT_EQ(left.Spooled, 1u);
    EXPECT_EQ(left.Lost + left.Unsure, 0u);
}

}  // namespace
