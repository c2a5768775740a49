// The IC card encoder driver over the real ICDLL library and a virtual encoder folder.

#include "doorlock/IcDoorlockUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/TextCodec.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/LogFileUnit.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/Startup.h"
#include "icdll/CardData.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/icdll/TempLockSystem.h"

namespace {

const std::string ExampleData = "00100201524031514202403171230";
const std::int64_t ExampleCardNo = 20152403151420;

// The process services (Option, SysOption, LogFile...) over a home in the encoder's temporary folder,
// with Option's AppPath naming the encoder's folder.
class IcDoorlockTest : public ::testing::Test {
protected:
    IcDoorlockTest() { Option->AppPath = Encoder.Root.string(); }
    ~IcDoorlockTest() override { Device.Close(); }

    // The log's texts, without their time stamps.
    static std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        LogFile->WaitWritten(std::chrono::seconds(30));
        std::istringstream text(GbkToUtf8(ReadFileBytes(LogFile->FileName)));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line.substr(std::min<std::size_t>(20, line.size())));
        }
        return lines;
    }

    bool Issue(const std::string& Building, const std::string& Floor, const std::string& Room,
               TDateTime CheckIn, TDateTime CheckOut, std::int64_t& CardNo) {
        return Device.IssueCard("R1", Building, Floor, Room, "Guest", CheckIn, 0, CheckOut, 0, false, CardNo);
    }
    bool IssueExample(std::int64_t& CardNo) {
        return Issue("1", "2", "15", EncodeDateTime(2024, 3, 15, 14, 20, 0, 0),
                     EncodeDateTime(2024, 3, 17, 12, 30, 0, 0), CardNo);
    }

    // With an empty record store, so that opening it logs nothing.
    static std::filesystem::path CreateHome(const std::filesystem::path& Root) {
        const std::filesystem::path home = Root / "home";
        std::filesystem::create_directory(home);
        TDoorlockRecordManager::CreateTables(RecordStoreConnection(home));
        return home;
    }

    TTempLockSystem Encoder;
    TProcessGuard Process{CreateHome(Encoder.Root)};
    TIcDoorlock Device;
};

TEST_F(IcDoorlockTest, OpenLogsThePortAndBeeps) {
    ASSERT_TRUE(Device.Open());
    EXPECT_EQ(LogLines(), std::vector<std::string>{"串口打开成功: COM1"});
    EXPECT_EQ(Encoder.Slot().Beeps, 1);

    Option->AppPath = (Encoder.Root / "home").string();  // not a lock-system folder
    EXPECT_FALSE(Device.Open());
    EXPECT_EQ(LogLines().back(), "串口打开失败: COM1");
    EXPECT_EQ(Encoder.Slot().Beeps, 1);
    EXPECT_TRUE(Device.Close());
    EXPECT_TRUE(Device.Close());  // also with no port open
}

TEST_F(IcDoorlockTest, PortNameSelectsTheLibraryPortIndex) {
    Option->PortName = "COM3";
    Encoder.Put(TCardKind::Guest, ExampleData, 0);
    Encoder.Put(TCardKind::Blank, {}, 2);
    ASSERT_TRUE(Device.Open());
    EXPECT_EQ(Encoder.Slot(2).Beeps, 1);
    std::int64_t cardNo = 0;
    EXPECT_FALSE(Device.ReadCard(cardNo));  // the blank card of port 2, not the guest card of port 0
    EXPECT_EQ(LogLines().back(), "读卡失败 7（是新卡）");
}

TEST_F(IcDoorlockTest, AppPathIsCutTo255Characters) {
    // A lock-system folder whose path has exactly 255 characters, named with 45 more characters behind it:
    // only the cut path opens.
    std::filesystem::path folder = Encoder.Root;
    while (folder.string().size() < 255) {
        const std::size_t left = 255 - folder.string().size() - 1;
        folder /= std::string(std::min<std::size_t>(std::max<std::size_t>(left, 1), 100), 'd');
    }
    ASSERT_EQ(folder.string().size(), 255u);
    TEncoderFolder::Init(folder);
    Option->AppPath = folder.string() + "/" + std::string(44, 'x');
    ASSERT_EQ(Option->AppPath.size(), 300u);
    EXPECT_TRUE(Device.Open());
    EXPECT_EQ(TEncoderFolder(folder).ReadSlot(0).Beeps, 1);
}

TEST_F(IcDoorlockTest, IssuesTheExampleCardAndReadsItBack) {
    Encoder.Put(TCardKind::Blank);
    ASSERT_TRUE(Device.Open());
    std::int64_t cardNo = 0;
    ASSERT_TRUE(IssueExample(cardNo));
    EXPECT_EQ(cardNo, ExampleCardNo);
    EXPECT_EQ(Encoder.Slot().Data, ExampleData);
    EXPECT_EQ(Encoder.Slot().Beeps, 2);
    EXPECT_EQ(LogLines().back(), "发卡成功,卡号为:20152403151420");

    std::int64_t readNo = 0;
    ASSERT_TRUE(Device.ReadCard(readNo));
    EXPECT_EQ(readNo, cardNo);
    EXPECT_EQ(Encoder.Slot().Beeps, 3);
    EXPECT_EQ(LogLines().back(), "读卡成功,卡号为:20152403151420");

    ASSERT_TRUE(Device.EraseCard());
    EXPECT_EQ(Encoder.Slot().Card, TCardKind::Blank);
    EXPECT_EQ(Encoder.Slot().Beeps, 4);
    EXPECT_EQ(LogLines().back(), "注销卡成功");
}

TEST_F(IcDoorlockTest, CardDataFillsCodesAndDropsSeconds) {
    const struct {
        const char *Building, *Floor, *Room;
        TDateTime CheckIn;
        const char* Data;
    } cases[] = {
        {"1", "2", "7", EncodeDateTime(2024, 3, 15, 14, 20, 59, 0), "001002007"},
        {"+1", "002", "999", EncodeDateTime(2024, 3, 15, 14, 20, 59, 999), "001002999"},
        {"0", "0", "0", EncodeDateTime(2024, 3, 15, 14, 20, 30, 0), "000000000"},
    };
    Encoder.Put(TCardKind::Blank);
    ASSERT_TRUE(Device.Open());
    for (const auto& c : cases) {
        std::int64_t cardNo = 0;
        ASSERT_TRUE(
            Issue(c.Building, c.Floor, c.Room, c.CheckIn, EncodeDateTime(2024, 3, 17, 12, 30, 0, 0), cardNo));
        EXPECT_EQ(Encoder.Slot().Data, std::string(c.Data) + "24031514202403171230");
        EXPECT_EQ(cardNo, CardData::CardNumber(Encoder.Slot().Data));
    }
}

// A failing library call: one log line with the library's code and its meaning, false, no beep, CardNo
// untouched.
TEST_F(IcDoorlockTest, FailuresLogTheLibraryCode) {
    ASSERT_TRUE(Device.Open());
    const std::int64_t untouched = 4711;
    std::int64_t cardNo = untouched;

    Encoder.Put(TCardKind::None);
    EXPECT_FALSE(IssueExample(cardNo));
    EXPECT_EQ(LogLines().back(), "发卡失败 1（无卡）");

    Encoder.Put(TCardKind::Blank);
    EXPECT_FALSE(Device.ReadCard(cardNo));
    EXPECT_EQ(LogLines().back(), "读卡失败 7（是新卡）");

    Encoder.Put(TCardKind::Staff);
    EXPECT_FALSE(Device.EraseCard());
    EXPECT_EQ(LogLines().back(), "注销卡失败: 6（不是新卡）");

    Encoder.Folder().UpdateSlot(0, [](TCardSlot& slot) { slot.Fault.Kind = TEncoderFault::Serial; });
    EXPECT_FALSE(Device.EraseCard());
    EXPECT_EQ(LogLines().back(), "注销卡失败: 4（串口通信错误）");
    EXPECT_FALSE(Device.ReadCard(cardNo));
    EXPECT_EQ(LogLines().back(), "读卡失败 4（串口通信错误）");

    EXPECT_EQ(cardNo, untouched);
    EXPECT_EQ(LogLines().size(), 6u);
    Encoder.Folder().UpdateSlot(0, [](TCardSlot& slot) { slot.Fault = {}; });
    EXPECT_EQ(Encoder.Slot().Beeps, 1);  // the open's only
}

TEST_F(IcDoorlockTest, CardOperationsWithoutAnOpenPortFailWithSerialError) {
    Encoder.Put(TCardKind::Blank);
    std::int64_t cardNo = 0;
    EXPECT_FALSE(IssueExample(cardNo));
    EXPECT_FALSE(Device.ReadCard(cardNo));
    EXPECT_FALSE(Device.EraseCard());
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"发卡失败 4（串口通信错误）", "读卡失败 4（串口通信错误）",
                                        "注销卡失败: 4（串口通信错误）"}));
}

// Codes a card cannot hold would key another room (1203 would become 120): refused before the library
// is called, with one log line naming the code. Texts that are not integers are refused without a line;
// blanks around a code do not count.
TEST_F(IcDoorlockTest, RefusesCodesTheCardCannotHold) {
    Encoder.Put(TCardKind::Blank);
    ASSERT_TRUE(Device.Open());
    const TCardSlot before = Encoder.Slot();
    const std::size_t linesBefore = LogLines().size();
    const TDateTime in = EncodeDateTime(2024, 3, 15, 14, 20, 0, 0),
                    out = EncodeDateTime(2024, 3, 17, 12, 30, 0, 0);
    std::int64_t cardNo = 4711;

    const struct {
        const char *Building, *Floor, *Room, *Named;
    } outOfRange[] = {{"1", "2", "1203", "房号 1203"}, {"-5", "2", "15", "楼号 -5"}};
    std::size_t expectedLines = linesBefore;
    for (const auto& c : outOfRange) {
        EXPECT_THROW(Issue(c.Building, c.Floor, c.Room, in, out, cardNo), EConvertError) << c.Named;
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), ++expectedLines) << c.Named;
        EXPECT_NE(lines.back().find(c.Named), std::string::npos) << lines.back();
    }
    for (const char* text : {"", " ", "1a", "1 5", "1.0", "x", "99999999999"}) {
        EXPECT_THROW(Issue("1", text, "15", in, out, cardNo), EConvertError) << text;
        EXPECT_THROW(Issue("1", "2", text, in, out, cardNo), EConvertError) << text;
    }
    EXPECT_EQ(LogLines().size(), expectedLines);
    EXPECT_EQ(Encoder.Slot(), before);
    EXPECT_EQ(cardNo, 4711);

    EXPECT_TRUE(Issue(" 1", "2\t", "\r\n15 ", in, out, cardNo));
    EXPECT_EQ(Encoder.Slot().Data, "00100201524031514202403171230");
}

// Two threads issuing on one device while a third reads (a request and the test dialog): the calls take
// turns, so every read finds a whole card of one of the two rooms, never a mix, and every call is logged.
// (The lines are written once a call has returned, outside the device's turn, so two threads' lines may
// stand in either order.)
TEST_F(IcDoorlockTest, ThreadsIssuingAndReadingAtOnceStayConsistent) {
    Encoder.Put(TCardKind::Blank);
    ASSERT_TRUE(Device.Open());
    constexpr int PerThread = 25;
    const TDateTime in = EncodeDateTime(2024, 3, 15, 14, 20, 0, 0),
                    out = EncodeDateTime(2024, 3, 17, 12, 30, 0, 0);
    const auto issueRoom = [&](const char* Room, std::vector<std::int64_t>& Numbers) {
        for (int i = 0; i < PerThread; ++i) {
            std::int64_t cardNo = 0;
            if (Device.IssueCard("R", "1", "2", Room, "G", in, 0, out, 0, false, cardNo))
                Numbers.push_back(cardNo);
        }
    };
    std::vector<std::int64_t> numbersA, numbersB;
    std::atomic<bool> issuing{true};
    std::thread reader([&] {
        while (issuing) {
            std::int64_t cardNo = 0;
            Device.ReadCard(cardNo);
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the issuers in
        }
    });
    std::thread a(issueRoom, "101", std::ref(numbersA));
    std::thread b(issueRoom, "202", std::ref(numbersB));
    a.join();
    b.join();
    issuing = false;
    reader.join();

    ASSERT_EQ(numbersA, std::vector<std::int64_t>(PerThread, 21012403151420));
    ASSERT_EQ(numbersB, std::vector<std::int64_t>(PerThread, 22022403151420));
    const std::string issued = "发卡成功,卡号为:", read = "读卡成功,卡号为:";
    const std::set<std::string> cards = {"21012403151420", "22022403151420"};
    int issues = 0;
    for (const std::string& line : LogLines()) {
        if (line.starts_with(issued)) {
            ++issues;
            EXPECT_TRUE(cards.contains(line.substr(issued.size()))) << line;
        } else if (line.starts_with(read)) {
            EXPECT_TRUE(cards.contains(line.substr(read.size()))) << line;
        } else if (line != "读卡失败 7（是新卡）") {  // the blank card, before the first issue
            EXPECT_EQ(line, "串口打开成功: COM1");
        }
    }
    EXPECT_EQ(issues, 2 * PerThread);
    EXPECT_TRUE(cards.contains(std::to_string(CardData::CardNumber(Encoder.Slot().Data))));
}

TEST_F(IcDoorlockTest, ShowOptionsRunsTheDialogHookWhenSet) {
    Device.ShowOptions();  // no hook: nothing happens
    int shown = 0;
    ShowDoorlockOptionDialog = [&] { ++shown; };
    Device.ShowOptions();
    ShowDoorlockOptionDialog = nullptr;
    EXPECT_EQ(shown, 1);
}

}  // namespace
