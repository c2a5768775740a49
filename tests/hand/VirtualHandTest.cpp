// The virtual hand-tag device over a real state folder: the tag operations with and without a tag, the
// faults, the journal, and many threads on one device.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "hand/VirtualHand.h"
#include "tests/virtualdevice/DeviceTestSupport.h"

namespace {

using TEntries = std::vector<std::string>;

// A hand-tag folder without a device in this process.
class VirtualHandFolderTest : public ::testing::Test {
protected:
    void SetUp() override { Folder.Init(); }

    void PutTag(const std::string& Number) {
        Folder.Update([&](THandState& State) { State.Put(Number); });
    }
    void SetFault(TDeviceFault Fault) {
        Folder.Update([&](THandState& State) { State.Fault = Fault; });
    }
    TEntries Journal() const { return JournalEntries(Dir.Path()); }

    TTempDir Dir;
    const THandFolder Folder{Dir.Path()};
};

class VirtualHandTest : public VirtualHandFolderTest {
protected:
    TVirtualHand Device{Dir.Path()};
    std::string Number = "left over";
};

TEST_F(VirtualHandTest, WithoutATagEveryTagOperationFailsWithAnEmptyNumber) {
    EXPECT_FALSE(Device.IssueHand(Number));
    EXPECT_EQ(Number, "");
    Number = "left over";
    EXPECT_FALSE(Device.ReadHand(Number));
    EXPECT_EQ(Number, "");
    Number = "left over";
    EXPECT_FALSE(Device.EraseHand(Number));
    EXPECT_EQ(Number, "");
    EXPECT_EQ(Folder.Read(), THandState{});
    EXPECT_EQ(Journal(), TEntries({"IssueHand|false|", "ReadHand|false|", "EraseHand|false|"}));
}

TEST_F(VirtualHandTest, IssueMarksTheTagReadNeedsAnIssuedTagEraseUnmarksIt) {
    PutTag("H-0815");
    EXPECT_FALSE(Device.ReadHand(Number));  // a fresh tag was never issued
    EXPECT_EQ(Number, "H-0815");

    EXPECT_TRUE(Device.IssueHand(Number));
    EXPECT_EQ(Number, "H-0815");
    EXPECT_TRUE(Folder.Read().Issued);
    EXPECT_TRUE(Device.ReadHand(Number));
    EXPECT_EQ(Number, "H-0815");
    EXPECT_TRUE(Device.IssueHand(Number));  // again: still issued

    EXPECT_TRUE(Device.EraseHand(Number));
    EXPECT_EQ(Number, "H-0815");
    EXPECT_FALSE(Folder.Read().Issued);
    EXPECT_FALSE(Device.ReadHand(Number));
    EXPECT_TRUE(Device.EraseHand(Number));  // erasing a blank tag is no failure

    // A new tag on the device is not issued, whatever the old one was.
    EXPECT_TRUE(Device.IssueHand(Number));
    PutTag("H-0816");
    EXPECT_FALSE(Device.ReadHand(Number));
    EXPECT_EQ(Number, "H-0816");

    EXPECT_EQ(Journal(),
              TEntries({"ReadHand|false|H-0815", "IssueHand|true|H-0815", "ReadHand|true|H-0815",
                        "IssueHand|true|H-0815", "EraseHand|true|H-0815", "ReadHand|false|H-0815",
                        "EraseHand|true|H-0815", "IssueHand|true|H-0815", "ReadHand|false|H-0816"}));
}

TEST_F(VirtualHandTest, PortOperationsAreJournaledAndChangeNothing) {
    PutTag("H-1");
    const THandState before = Folder.Read();
    Device.Open();
    Device.Beep();
    Device.Close();
    EXPECT_EQ(Folder.Read(), before);
    EXPECT_EQ(Journal(), TEntries({"Open|true", "Beep|true", "Close|true"}));
}

TEST_F(VirtualHandTest, FailFaultFailsTheTagOperationsButGivesTheNumber) {
    PutTag("H-7");
    SetFault(TDeviceFault::Fail);
    EXPECT_FALSE(Device.IssueHand(Number));
    EXPECT_EQ(Number, "H-7");
    EXPECT_FALSE(Folder.Read().Issued);
    Device.Beep();  // has no result to fail

    SetFault(TDeviceFault::None);
    EXPECT_TRUE(Device.IssueHand(Number));
    SetFault(TDeviceFault::Fail);
    EXPECT_FALSE(Device.ReadHand(Number));
    EXPECT_EQ(Number, "H-7");
    EXPECT_FALSE(Device.EraseHand(Number));
    EXPECT_TRUE(Folder.Read().Issued);
    EXPECT_EQ(Journal(), TEntries({"IssueHand|false|H-7", "Beep|true", "IssueHand|true|H-7",
                                   "ReadHand|false|H-7", "EraseHand|false|H-7"}));
}

TEST_F(VirtualHandTest, ErrorFaultRaisesAClearErrorFromEveryOperationAndIsJournaled) {
    PutTag("H-7");
    SetFault(TDeviceFault::Error);
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"IssueHand", [&] { Device.IssueHand(Number); }},
        {"ReadHand", [&] { Device.ReadHand(Number); }},
        {"EraseHand", [&] { Device.EraseHand(Number); }},
        {"Open", [&] { Device.Open(); }},
        {"Beep", [&] { Device.Beep(); }},
        {"Close", [&] { Device.Close(); }},
    };
    TEntries expected;
    for (const auto& [operation, call] : calls) {
        Number = "left over";
        try {
            call();
            ADD_FAILURE() << operation << " raised no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "手牌机没有响应：串口故障") << operation;
        }
        EXPECT_TRUE(Number == "" || Number == "left over") << operation;  // never the tag's number
        expected.push_back(operation + "|error|手牌机没有响应：串口故障");
    }
    EXPECT_FALSE(Folder.Read().Issued);
    EXPECT_EQ(Journal(), expected);

    SetFault(TDeviceFault::None);
    EXPECT_TRUE(Device.IssueHand(Number));
}

TEST_F(VirtualHandTest, JournalEscapesBackslashBarAndLineEnds) {
    PutTag("A\\B|C\r\nD");
    EXPECT_TRUE(Device.IssueHand(Number));
    EXPECT_EQ(Number, "A\\B|C\r\nD");
    EXPECT_EQ(Journal(), TEntries({"IssueHand|true|A\\\\B\\|C\\r\\nD"}));
    EXPECT_EQ(Folder.Read().Number, "A\\B|C\r\nD");
}

TEST_F(VirtualHandTest, JournalTimeIsTheLocalTimeOfTheCall) {
    const TDateTime before = Now();
    Device.Beep();
    const TDateTime after = Now();
    const std::string line = ReadFileBytes(Dir.Path() / "journal.txt");
    const TDateTime stamp = StrToDateTime(line.substr(0, line.find('|')));
    const double millisecond = 1.0 / 86400000;
    EXPECT_GE(stamp, before - millisecond);
    EXPECT_LE(stamp, after + millisecond);
}

TEST_F(VirtualHandTest, AFolderThatIsNoHandFolderRaisesAnErrorNamingIt) {
    TTempDir other;
    const std::vector<std::filesystem::path> folders = {other.Path() / "missing", other.Path()};
    for (const std::filesystem::path& folder : folders) {
        TVirtualHand device(folder);
        try {
            device.ReadHand(Number);
            ADD_FAILURE() << folder << ": no error";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("手牌机的状态文件夹无法使用：", 0), 0u) << message;
            EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(other.Path() / "journal.txt"));
    EXPECT_FALSE(std::filesystem::exists(other.Path() / "missing"));
}

TEST_F(VirtualHandTest, ABrokenStateFileRaisesAnError) {
    WriteFileBytes(Dir.Path() / "hand.state", "tag=yes\nnumber=bad\\escape\n");
    EXPECT_THROW(Device.IssueHand(Number), std::runtime_error);
    WriteFileBytes(Dir.Path() / "hand.state", "tag=maybe\n");
    EXPECT_THROW(Device.IssueHand(Number), std::runtime_error);
    EXPECT_TRUE(Journal().empty());
}

// Issue, read or erase the tag H-42, by turns.
void CallInTurn(TVirtualHand& Device, int Turn, std::string& Number) {
    switch (Turn % 3) {
        case 0:
            Device.IssueHand(Number);
            break;
        case 1:
            Device.ReadHand(Number);
            break;
        default:
            Device.EraseHand(Number);
    }
}

// Each journal line is one whole call, and the journal agrees with the state at every step: a read succeeds
// exactly when the lines before it left the tag issued.
struct TJournalReplay {
    int Mismatches = 0;
    bool Issued = false;  // what the lines leave
};
TJournalReplay ReplayJournal(const TEntries& Journal) {
    TJournalReplay replay;
    for (const std::string& entry : Journal) {
        if (entry == "IssueHand|true|H-42")
            replay.Issued = true;
        else if (entry == "EraseHand|true|H-42")
            replay.Issued = false;
        else if (entry != (replay.Issued ? "ReadHand|true|H-42" : "ReadHand|false|H-42"))
            ++replay.Mismatches;
    }
    return replay;
}

TEST_F(VirtualHandTest, EightThreadsOnOneDeviceEachGetOneJournalLinePerCall) {
    PutTag("H-42");
    constexpr int Threads = 8, Calls = 30;
    std::vector<std::thread> threads;
    std::vector<std::set<std::string>> seen(Threads);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < Calls; ++i) {
                std::string number;
                CallInTurn(Device, t + i, number);
                seen[t].insert(number);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (const auto& numbers : seen) EXPECT_EQ(numbers, std::set<std::string>({"H-42"}));
    const TEntries journal = Journal();
    ASSERT_EQ(journal.size(), std::size_t(Threads * Calls));
    const TJournalReplay replay = ReplayJournal(journal);
    EXPECT_EQ(replay.Mismatches, 0);
    EXPECT_EQ(Folder.Read().Issued, replay.Issued);
}

// Devices in four processes (each with a thread of its own) issue, read and erase the one tag of a folder.
// Only the folder's lock keeps them apart: the journal must still follow the state step by step. The
// processes are forks of this one, which therefore runs no thread of its own meanwhile (a device's thread,
// caught by the fork holding a lock of the allocator, would leave that lock held in the child for good).
TEST_F(VirtualHandFolderTest, DevicesInSeveralProcessesKeepStateAndJournalInStep) {
    PutTag("H-42");
    constexpr int Processes = 4, Calls = 300;
    std::vector<std::unique_ptr<TForkedWork>> children;
    for (int p = 0; p < Processes; ++p) {
        children.push_back(std::make_unique<TForkedWork>([&, p] {
            TVirtualHand device(Dir.Path());
            std::string number;
            for (int i = 0; i < Calls; ++i) {
                CallInTurn(device, p + i, number);
                if (number != "H-42") return 1;
            }
            return 0;
        }));
    }
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);

    const TEntries journal = Journal();
    ASSERT_EQ(journal.size(), std::size_t(Processes * Calls));
    const TJournalReplay replay = ReplayJournal(journal);
    EXPECT_EQ(replay.Mismatches, 0);
    EXPECT_EQ(Folder.Read().Issued, replay.Issued);
}

// A folder whose lock another holder keeps: a call fails like a broken device (false, no number) at the
// device's limit; the device stays busy only a moment longer; and the call changes nothing, also when the
// lock comes free right after its caller has given up.
TEST_F(VirtualHandTest, AFolderLockedByAnotherHolderFailsTheCallAtTheLimitAndChangesNothing) {
    using namespace std::chrono_literals;
    PutTag("H-0815");
    TVirtualHand device(Dir.Path(), 300ms);
    auto held = std::make_unique<TFileLock>(Dir.Path() / "hand.state");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.IssueHand(Number));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
    EXPECT_EQ(Number, "");
    EXPECT_THROW(device.Beep(), EDeviceUnavailable);  // the late call still waits for the lock
    held.reset();
    bool served = false;
    for (const auto giveUp = std::chrono::steady_clock::now() + 60s;
         !served && std::chrono::steady_clock::now() < giveUp;) {
        try {
            device.Beep();
            served = true;
        } catch (const EDeviceUnavailable&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(Journal(), TEntries({"Beep|true"}));
    EXPECT_FALSE(Folder.Read().Issued);
    EXPECT_TRUE(device.IssueHand(Number));
    EXPECT_EQ(Number, "H-0815");
}

}  // namespace
