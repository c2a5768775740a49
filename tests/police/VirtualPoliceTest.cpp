// The virtual identity-document reader over a real state folder: ReadGuest with and without a record,
// the faults, the journal, and many threads reading while the record changes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "police/VirtualPolice.h"
#include "tests/virtualdevice/DeviceTestSupport.h"

namespace {

using TEntries = std::vector<std::string>;

// The values stand in the order of TGuest's members, and GuestValues repeats them in that order; a
// change to one needs the same change to the other.
const TGuest Guest{
    "0815", "2024-03-15 14:30:00", "99",        "110101199001011234", "李雷", "中国", "1", "7", "CHN",
    "11",   "北京市东城区",        "1990-01-01"};
const std::string GuestValues =
    "0815|2024-03-15 14:30:00|99|110101199001011234|李雷|中国|1|7|CHN|11|北京市东城区|1990-01-01";
// One bar stands before each empty field, so this follows "ReadGuest|false" directly, while
// GuestValues has no leading bar and needs "ReadGuest|true|" before it.
const std::string NoValues = "||||||||||||";  // twelve empty fields

// Every field of the record, so that a comparison names the one that differs.
std::vector<std::string> Fields(const std::optional<TGuest>& Record) {
    // No record gives an empty list, which differs from a record whose twelve fields are all
    // empty.
    std::vector<std::string> fields;
    if (Record) {
        for (const TGuestField& field : GuestFields) fields.push_back(*Record.*field.Member);
    }
    return fields;
}

class VirtualPoliceTest : public ::testing::Test {
protected:
    void SetUp() override { Folder.Init(); }

    void SetGuest(const std::optional<TGuest>& Record) {
        // Update changes just the one member, so a fault set earlier outlasts a new record, and
        // the record outlasts a change of fault.
        Folder.Update([&](TPoliceState& State) { State.Guest = Record; });
    }
    void SetFault(TDeviceFault Fault) {
        Folder.Update([&](TPoliceState& State) { State.Fault = Fault; });
    }
    TEntries Journal() const { return JournalEntries(Dir.Path()); }

    // Members are built in this order and destroyed in reverse, so the folder exists before Folder
    // and Device get its path and goes last. Both are built before SetUp calls Init, so
    // constructing them must not need a state file.
    TTempDir Dir;
    const TPoliceFolder Folder{Dir.Path()};
    TVirtualPolice Device{Dir.Path()};
};

TEST_F(VirtualPoliceTest, ReadGuestGivesTheCurrentRecordOrNothing) {
    EXPECT_FALSE(Device.ReadGuest());
    SetGuest(Guest);
    const std::optional<TGuest> read = Device.ReadGuest();
    EXPECT_EQ(Fields(read), Fields(Guest));
    EXPECT_EQ(Fields(Device.ReadGuest()), Fields(Guest));  // reading leaves the record current
    SetGuest(std::nullopt);
    EXPECT_EQ(Fields(read), Fields(Guest));  // the copy stays as it was read
    EXPECT_FALSE(Device.ReadGuest());
    // Four calls give four lines in call order; the changes made through Folder add none.
    EXPECT_EQ(Journal(), TEntries({"ReadGuest|false" + NoValues, "ReadGuest|true|" + GuestValues,
                                   "ReadGuest|true|" + GuestValues, "ReadGuest|false" + NoValues}));
}

TEST_F(VirtualPoliceTest, FieldsKeepEveryByteAndTheJournalEscapesThem) {
    TGuest odd = Guest;
    // This holds every character the journal has to escape: the line break becomes \r\n in
    // letters, the bar \| and the backslash \\. The blank name and the empty gender must come back
    // as they are, neither trimmed nor dropped.
    odd.Address = "北京市\r\n东城区|1\\2";
    odd.Name = " ";
    odd.GenderID = "";
    SetGuest(odd);
    EXPECT_EQ(Fields(Device.ReadGuest()), Fields(odd));
    EXPECT_EQ(Journal(),
              TEntries({"ReadGuest|true|0815|2024-03-15 14:30:00|99|110101199001011234| |中国||7|CHN|11|"
                        "北京市\\r\\n东城区\\|1\\\\2|1990-01-01"}));
}

TEST_F(VirtualPoliceTest, FailFaultGivesNothingAndErrorFaultRaisesAClearError) {
    SetGuest(Guest);
    SetFault(TDeviceFault::Fail);
    // A Fail fault looks the same to the caller and in the journal as having no record, although
    // one is set.
    EXPECT_FALSE(Device.ReadGuest());
    SetFault(TDeviceFault::Error);
    try {
        Device.ReadGuest();
        // Reached only if ReadGuest returns normally, which would otherwise let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "身份证阅读器没有响应：串口故障");
    }
    SetFault(TDeviceFault::None);
    // The record set at the start is still there, so neither fault touched it.
    EXPECT_TRUE(Device.ReadGuest());
    EXPECT_EQ(Journal(),
              TEntries({"ReadGuest|false" + NoValues, "ReadGuest|error|身份证阅读器没有响应：串口故障",
                        "ReadGuest|true|" + GuestValues}));
}

TEST_F(VirtualPoliceTest, ShowOptionsCallsTheHookWithoutJournaling) {
    Device.ShowOptions();  // no hook: nothing happens
    int shown = 0;
    ShowPoliceOptionDialog = [&] { ++shown; };
    Device.ShowOptions();
    // The hook is global and its lambda refers to the local counter, so it must be cleared before
    // the test ends.
    ShowPoliceOptionDialog = nullptr;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(Journal().empty());
}

// Eight threads read while the record is replaced under them, half through the device and half straight
// from the folder without its lock (as the tool's show does): every record read is one written whole.
TEST_F(VirtualPoliceTest, EightThreadsReadOnlyWholeRecordsWhileTheRecordChanges) {
    const auto recordOf = [](int Generation) {
        TGuest record;
        // Every field holds the same number, so a record mixed from two generations shows up as
        // fields that differ.
        for (const TGuestField& field : GuestFields) record.*field.Member = std::to_string(Generation);
        return record;
    };
    // Generation 0 is in place before any thread starts, so a reader that finds no record has
    // found an error.
    SetGuest(recordOf(0));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int generation = 1; generation <= 200; ++generation) SetGuest(recordOf(generation));
        writing = false;
    });
    constexpr int Threads = 8;
    std::atomic<int> deviceCalls{0};
    std::vector<std::thread> readers;
    std::vector<std::string> torn;
    std::mutex tornMutex;
    for (int t = 0; t < Threads; ++t) {
        readers.emplace_back([&, t] {
            // The body runs before the condition is tested, so each reader reads at least once
            // even if the writer has already finished.
            do {
                std::vector<std::string> fields;
                try {
                    if (t % 2 == 0) {
                        fields = Fields(Device.ReadGuest());
                        ++deviceCalls;
                    } else {
                        fields = Fields(Folder.Read().Guest);
                    }
                } catch (const std::exception& e) {
                    // An exception leaving a thread would end the program. Here its text becomes a
                    // list of one field, which fails the size check and is reported with the torn
                    // records.
                    fields = {e.what()};
                }
                // The size is tested first, so fields[0] is read only when it exists.
                if (fields.size() != 12 || fields != Fields(recordOf(std::atoi(fields[0].c_str())))) {
                    std::lock_guard lock(tornMutex);
                    torn.push_back(fields.empty() ? "(none)" : fields[0]);
                }
            } while (writing);
        });
    }
    writer.join();
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(torn, std::vector<std::string>());
    const TEntries journal = Journal();
    EXPECT_EQ(journal.size(), std::size_t(deviceCalls));
    int previous = 0;
    for (const std::string& entry : journal) {
        // "ReadGuest|true|" is 15 characters long, so the number starts at index 15, and atoi
        // stops at the bar after it.
        const int generation = std::atoi(entry.substr(15).c_str());
        std::string whole = "ReadGuest|true";
        for (int i = 0; i < 12; ++i) whole += "|" + std::to_string(generation);
        EXPECT_EQ(entry, whole);
        EXPECT_GE(generation, previous);  // the journal's order is the order of the changes
        previous = generation;
    }
}

}  // namespace
