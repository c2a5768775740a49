// keybridge over loopback with its home folder on a file system that is frozen (fsfreeze): requests are
// answered while the log cannot be written, the log catches up when the file system thaws, and a stop
// while it is frozen ends within its limit, saying how many entries were not written. Needs the right to
// mount a loop device and to freeze it (root in CI); skipped elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "tests/TestHome.h"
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

// The home (Option.ini and the log) on the loop mount; the encoder's folder, the record store and
// keybridge's standard output and error outside it, so that only the log meets the frozen disk.
class FrozenHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Mount.Mounted()) GTEST_SKIP() << "cannot mount a loop file system here: " << Mount.Reason();
        try {
            Shell("fsfreeze -f '" + Mount.Path().string() + "' && fsfreeze -u '" + Mount.Path().string() +
                  "'");
        } catch (const std::runtime_error& e) {
            GTEST_SKIP() << "cannot freeze a file system here: " << e.what();
        }
        Port = FreePort();
        const std::string encoder = (Outside.Path() / "encoder").string();
        const std::string tool = BuildProgram("virtual-encoder") + " ";
        Shell(tool + "init " + encoder + " && " + tool + "put " + encoder + " guest " + CardData);
        WriteFileBytes(Home() / "Option.ini",
                       "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) +
                           "\r\n[DoorlockOption]\r\nPortName=COM1\r\nAppPath=" + encoder +
                           "\r\n[Database]\r\nConnection=" +
                           TDoorlockRecordManager::SqliteConnectionString(Outside.Path() / "Client.mdb") +
                           "\r\n");
        Shell(BuildProgram("keybridge") + " --create-database --home " + Home().string());
        Server.Start(Port);
        // Start-up's entries are on the disk before it freezes.
        ASSERT_TRUE(Eventually([&] { return !LogEntries(Home()).empty(); }));
    }

    std::filesystem::path Home() const { return Mount.Path(); }

    TTempDir Outside;
    TLoopMount Mount{Outside.Path()};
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

}  // namespace
