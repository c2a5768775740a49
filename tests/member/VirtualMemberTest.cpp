// The virtual member-card device over a real state folder: write, read and print with and without a card,
// the faults, texts kept byte for byte, the journal, and many threads on one device.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "member/VirtualMember.h"
#include "tests/virtualdevice/DeviceTestSupport.h"

namespace {

using TEntries = std::vector<std::string>;

// Runs the virtual device on a temporary folder and checks it from two sides: by the results of
// its operations, and by the state and journal it leaves there. Folder and Device are separate
// objects on the same path, so cards and faults are set from outside the device and its writes are
// read back the same way. SetUp initialises the folder before a test touches either. Failed
// operations are journaled too, so the tests compare the journal in full.
const TMemberCard Card{"M20240001", "8642", "2025-12-31", "张三丰", "1200"};
const std::string SampleText = "\r\n当前消费:100\r\n卡内余额:300";

class VirtualMemberTest : public ::testing::Test {
protected:
    void SetUp() override { Folder.Init(); }

    void PutCard(const TMemberCard& NewCard = Card) {
        // Update changes the stored state in place of replacing it: a fault set after PutCard
        // leaves the card where it was.
        Folder.Update([&](TMemberState& State) { State.Put(NewCard); });
    }
    void SetFault(TDeviceFault Fault) {
        Folder.Update([&](TMemberState& State) { State.Fault = Fault; });
    }
    // ReadMemberCard into Out, which starts with texts of its own so that a clearing shows.
    bool Read(TMemberCard& Out, bool ReadFlag = false, int Channel = -1) {
        Out = {"old", "old", "old", "old", "old"};
        return Device.ReadMemberCard(ReadFlag, Out.CardNo, Out.Password, Out.ExpireDate, Out.GuestName,
                                     Out.Score, Channel);
    }
    TEntries Journal() const { return JournalEntries(Dir.Path()); }

    // Must stay the first member: Folder and Device are built from its path in declaration order,
    // and destroyed before it.
    TTempDir Dir;
    const TMemberFolder Folder{Dir.Path()};
    TVirtualMember Device{Dir.Path()};
};

TEST_F(VirtualMemberTest, WithoutACardEveryCardOperationFails) {
    TMemberCard read;
    EXPECT_FALSE(Device.WriteMemberCard("M1", "a", "b", "c", 11));
    EXPECT_FALSE(Read(read, true, 11));
    EXPECT_EQ(read, TMemberCard{});
    EXPECT_FALSE(Device.PrintMemberCard("88888888", SampleText));
    EXPECT_EQ(Folder.Read(), TMemberState{});
    // A failed read journals its result and then five empty fields, hence the five bars after
    // false.
    EXPECT_EQ(Journal(), TEntries({"WriteMemberCard|M1|a|b|c|11|false", "ReadMemberCard|true|11|false|||||",
                                   "PrintMemberCard|88888888|\\r\\n当前消费:100\\r\\n卡内余额:300|false"}));
}

TEST_F(VirtualMemberTest, ReadGivesTheCardWriteStoresNumberTextsAndChannelPrintIsKept) {
    PutCard();
    TMemberCard read;
    EXPECT_TRUE(Read(read));
    EXPECT_EQ(read, Card);

    // A write replaces the number alone among the card's own fields; password, expiry, name and
    // score survive, as the second read shows. The three texts and the channel are stored beside
    // the card, the channel as text.
    EXPECT_TRUE(Device.WriteMemberCard("M20240002", "text 1", "", "text 3", -1));
    TMemberState state = Folder.Read();
    EXPECT_EQ(state.Card.CardNo, "M20240002");
    EXPECT_EQ(state.Text1, "text 1");
    EXPECT_EQ(state.Text2, "");
    EXPECT_EQ(state.Text3, "text 3");
    EXPECT_EQ(state.Channel, "-1");
    EXPECT_TRUE(Read(read, true, 11));
    EXPECT_EQ(read, (TMemberCard{"M20240002", "8642", "2025-12-31", "张三丰", "1200"}));

    EXPECT_TRUE(Device.PrintMemberCard("88888888", SampleText));
    state = Folder.Read();
    EXPECT_EQ(state.PrintedCardNo, "88888888");
    EXPECT_EQ(state.PrintedText, SampleText);
    EXPECT_EQ(state.Card.CardNo, "M20240002");  // printing writes nothing on the card

    // The password is journaled as three asterisks, second among the card fields after the number.
    EXPECT_EQ(Journal(), TEntries({"ReadMemberCard|false|-1|true|M20240001|***|2025-12-31|张三丰|1200",
                                   "WriteMemberCard|M20240002|text 1||text 3|-1|true",
                                   "ReadMemberCard|true|11|true|M20240002|***|2025-12-31|张三丰|1200",
                                   "PrintMemberCard|88888888|\\r\\n当前消费:100\\r\\n卡内余额:300|true"}));
}

TEST_F(VirtualMemberTest, TextsKeepEveryByteAndTheJournalEscapesThem) {
    const std::string odd = " M\\1|\r\n \xff\xfe ";  // blanks, separators, line ends, bytes that are no UTF-8
    // A card with five empty texts still counts as a card, so the write succeeds, unlike in a
    // folder where no card was put.
    PutCard({"", "", "", "", ""});
    // The largest 32-bit int has to reach the journal unchanged.
    EXPECT_TRUE(Device.WriteMemberCard(odd, odd, "\r\n", odd, 2147483647));
    TMemberCard read;
    EXPECT_TRUE(Read(read));
    EXPECT_EQ(read.CardNo, odd);
    EXPECT_EQ(read.Password, "");
    EXPECT_EQ(Folder.Read().Text1, odd);
    EXPECT_EQ(Folder.Read().Text2, "\r\n");
    EXPECT_TRUE(Device.PrintMemberCard(odd, odd + "\r\n"));
    EXPECT_EQ(Folder.Read().PrintedText, odd + "\r\n");

    // The backslash is doubled, the bar gets a backslash before it, and CR and LF become a
    // backslash with a letter. Without this a bar inside a text would look like a field separator
    // and a line end like a new entry. Blanks and the two odd bytes pass as they are.
    const std::string escaped = " M\\\\1\\|\\r\\n \xff\xfe ";
    EXPECT_EQ(Journal(), TEntries({"WriteMemberCard|" + escaped + "|" + escaped + "|\\r\\n|" + escaped +
                                       "|2147483647|true",
                                   "ReadMemberCard|false|-1|true|" + escaped + "||||",  // no password: empty
                                   "PrintMemberCard|" + escaped + "|" + escaped + "\\r\\n|true"}));
}

TEST_F(VirtualMemberTest, FailFaultFailsTheCardOperationsAndChangesNothing) {
    PutCard();
    SetFault(TDeviceFault::Fail);
    // Taken after the fault is set, because the fault is part of the state compared below.
    const TMemberState before = Folder.Read();
    TMemberCard read;
    EXPECT_FALSE(Device.WriteMemberCard("M9", "", "", "", -1));
    EXPECT_FALSE(Read(read));
    EXPECT_EQ(read, TMemberCard{});
    EXPECT_FALSE(Device.PrintMemberCard("M9", "x"));
    // The fault touches only the card operations: Open is still journaled as true.
    Device.Open();
    EXPECT_EQ(Folder.Read(), before);
    EXPECT_EQ(Journal(), TEntries({"WriteMemberCard|M9||||-1|false", "ReadMemberCard|false|-1|false|||||",
                                   "PrintMemberCard|M9|x|false", "Open|true"}));
}

TEST_F(VirtualMemberTest, ErrorFaultRaisesAClearErrorFromEveryOperationAndIsJournaled) {
    PutCard();
    SetFault(TDeviceFault::Error);
    TMemberCard read;
    // Each pair holds the beginning of the expected journal line and the operation to run. On an
    // error the word error and the message take the place of the result, so a read line ends
    // without card fields.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"WriteMemberCard|M9||||11", [&] { Device.WriteMemberCard("M9", "", "", "", 11); }},
        {"ReadMemberCard|true|-1", [&] { Read(read, true); }},
        {"PrintMemberCard|M9|x", [&] { Device.PrintMemberCard("M9", "x"); }},
        {"Open", [&] { Device.Open(); }},
        {"Close", [&] { Device.Close(); }},
        {"Beep", [&] { Device.Beep(); }},
    };
    TEntries expected;
    for (const auto& [call, run] : calls) {
        try {
            run();
            ADD_FAILURE() << call << " raised no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "会员卡机没有响应：串口故障") << call;
        }
        // Added whether or not the error came, so that one missing error does not shift the lines
        // expected after it.
        expected.push_back(call + "|error|会员卡机没有响应：串口故障");
    }
    EXPECT_EQ(read, TMemberCard{});  // the out texts are cleared, not left as they were
    EXPECT_EQ(Folder.Read().Card, Card);
    EXPECT_EQ(Journal(), expected);
}

TEST_F(VirtualMemberTest, EightThreadsOnOneDeviceNeverSeeAHalfWrittenCard) {
    constexpr int Threads = 8, Calls = 20;
    // Thread 3, call 4 gives T3-4. Later checks take the thread from the single character at
    // position 1, so thread indexes must stay below 10.
    const auto numberOf = [](int Thread, int Call) {
        return "T" + std::to_string(Thread) + "-" + std::to_string(Call);
    };
    std::set<std::string> written;  // every thread writes on its even calls and reads on its odd ones
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < Calls; i += 2) written.insert(numberOf(t, i));
    }
    // T0-0 is in the written set as well, so a read that comes before the first write still finds
    // a number the check accepts.
    PutCard({numberOf(0, 0), "", "", "", ""});

    std::vector<std::thread> threads;
    // Sized before the threads start: each thread appends only to its own list, so no lock is
    // needed.
    std::vector<std::vector<std::string>> reads(Threads);
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < Calls; ++i) {
                const std::string number = numberOf(t, i);
                TMemberCard read;
                if (i % 2 == 0) {
                    // Number and texts are all the same and the channel is the thread index, so
                    // parts of two different writes in one state would not match.
                    Device.WriteMemberCard(number, number, number, number, t);
                } else if (Device.ReadMemberCard(false, read.CardNo, read.Password, read.ExpireDate,
                                                 read.GuestName, read.Score, t)) {
                    reads[t].push_back(read.CardNo);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (const auto& numbers : reads) {
        // With a card present from the start no read may fail: 20 calls leave 10 reads per thread.
        EXPECT_EQ(numbers.size(), std::size_t(Calls / 2));
        for (const std::string& number : numbers) EXPECT_TRUE(written.count(number)) << number;
    }
    const TMemberState state = Folder.Read();  // the last write, whole
    EXPECT_EQ(state.Text1, state.Card.CardNo);
    EXPECT_EQ(state.Text2, state.Card.CardNo);
    EXPECT_EQ(state.Text3, state.Card.CardNo);
    // For a last write of T3-4 the stored channel has to be 3.
    EXPECT_EQ(state.Channel, state.Card.CardNo.substr(1, 1));

    // One whole line per call, and every read gives the card of the write journaled last before it.
    const TEntries journal = Journal();
    // 8 threads with 20 calls make 160 lines; a lost or torn line would change the count.
    ASSERT_EQ(journal.size(), std::size_t(Threads * Calls));
    std::string last = numberOf(0, 0);
    for (const std::string& entry : journal) {
        if (entry.rfind("WriteMemberCard|", 0) == 0) {
            // "WriteMemberCard|" is 16 characters long, so the number starts at 16 and runs to the
            // next bar.
            last = entry.substr(16, entry.find('|', 16) - 16);
            EXPECT_EQ(entry, "WriteMemberCard|" + last + "|" + last + "|" + last + "|" + last + "|" +
                                 last.substr(1, 1) + "|true");
        } else {
            // The reads pass a false flag, so the first |true| is the result. After it come the
            // number and four empty fields, since the card was put with nothing but a number.
            EXPECT_EQ(entry.substr(entry.find("|true|")), "|true|" + last + "||||") << entry;
        }
    }
}

}  // namespace
