// The ICDLL library over a real lock-system folder: its folders, faults, settings, journal and reasons.
// The call contract (the card table, closed ports, buffers), also over the loader and the encoder host:
// EncoderContractTest.cpp. Several processes on one encoder: VirtualEncoderProcessesTest.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "base/StateFiles.h"
#include "tests/icdll/VirtualEncoderCalls.h"

namespace {

using namespace VirtualEncoderCalls;

TEST_F(VirtualEncoderTest, OpenPortNeedsALockSystemFolder) {
    const std::filesystem::path plain = Encoder.Root / "plain";
    std::filesystem::create_directory(plain);
    for (const std::string& path : {std::string(), plain.string(), (Encoder.Root / "missing").string()}) {
        EXPECT_EQ(Open(path), ICDLL_OPEN_BAD_PATH) << path;
    }
    EXPECT_EQ(OpenPort(0, nullptr), ICDLL_OPEN_BAD_PATH);
    EXPECT_EQ(Open(Root()), ICDLL_OK);
}

TEST_F(VirtualEncoderTest, OpenPortTakesBackslashesAndTheWorkingFolder) {
    const std::filesystem::path nested = Encoder.Root / "Lock Desk" / "sub";
    TEncoderFolder::Init(nested);
    EXPECT_EQ(Open(Root() + "\\Lock Desk\\sub\\"), ICDLL_OK);

    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(nested);
    const std::uint8_t code = Open(".\\");
    std::filesystem::current_path(before);
    EXPECT_EQ(code, ICDLL_OK);
    // The folder was fixed when the port opened, so the later change of folder does not matter.
    TEncoderFolder(nested).UpdateSlot(0, [](TCardSlot& slot) { slot.Put(TCardKind::Blank); });
    EXPECT_EQ(Read().Code, ICDLL_BLANK_CARD);
}

TEST_F(VirtualEncoderTest, PortsBeyondTheFolderCountAndSerialFaultsDoNotOpen) {
    Encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.Ports = 2; });
    EXPECT_EQ(Open(Root(), 1), ICDLL_OK);
    EXPECT_EQ(Open(Root(), 2), ICDLL_SERIAL_ERROR);
    EXPECT_EQ(Open(Root(), -1), ICDLL_SERIAL_ERROR);
    Encoder.Folder().UpdateSlot(0, [](TCardSlot& slot) { slot.Fault.Kind = TEncoderFault::Serial; });
    EXPECT_EQ(Open(Root(), 0), ICDLL_SERIAL_ERROR);
}

TEST_F(VirtualEncoderTest, CardDataThatNoCardHoldsIsNotWritten) {
    Encoder.Put(TCardKind::Blank);
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    for (const std::string& data :
         {CardA.substr(1), CardA + "0", CardA.substr(0, 28) + "\n", std::string()}) {
        EXPECT_NE(Issue(data), ICDLL_OK);
        EXPECT_EQ(Encoder.Slot().Card, TCardKind::Blank);
    }
}

TEST_F(VirtualEncoderTest, InjectedFaultsOverrideTheCard) {
    Encoder.Put(TCardKind::Guest, CardA);
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    Encoder.Folder().UpdateSlot(0, [](TCardSlot& slot) { slot.Fault = {TEncoderFault::Code, 8}; });
    EXPECT_EQ(Issue(CardB), 8);
    EXPECT_EQ(Read().Code, 8);
    EXPECT_EQ(CancelCard(), 8);
    EXPECT_EQ(Encoder.Slot().Data, CardA);

    Encoder.Folder().UpdateSlot(0, [](TCardSlot& slot) { slot.Fault = {TEncoderFault::Serial, 0}; });
    EXPECT_EQ(Issue(CardB), ICDLL_SERIAL_ERROR);
    EXPECT_EQ(Read().Code, ICDLL_SERIAL_ERROR);
    EXPECT_EQ(CancelCard(), ICDLL_SERIAL_ERROR);
    _beep();
    EXPECT_EQ(Encoder.Slot().Beeps, 0);

    Encoder.Folder().UpdateSlot(0, [](TCardSlot& slot) { slot.Fault = {}; });
    EXPECT_EQ(Read().Data, CardA);
    _beep();
    _beep();
    EXPECT_EQ(Encoder.Slot().Beeps, 2);
}

TEST_F(VirtualEncoderTest, TheDispenserFillsAnEmptySlotWithABlankCard) {
    Encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.Dispenser = true; });
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    const TRead read = Read();
    EXPECT_EQ(read.Code, ICDLL_BLANK_CARD);
    EXPECT_NE(read.Number, 0);
    EXPECT_EQ(Issue(CardA), ICDLL_OK);
    EXPECT_EQ(Encoder.Slot().Card, TCardKind::Guest);
    EXPECT_EQ(Encoder.Slot().Serial, read.Number);

    Encoder.Put(TCardKind::None);
    EXPECT_EQ(Issue(CardB), ICDLL_OK);
    EXPECT_NE(Encoder.Slot().Serial, 0);
}

TEST_F(VirtualEncoderTest, TheDelayMakesEveryCardOperationTakeThatLong) {
    Encoder.Put(TCardKind::Blank);
    Encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.DelayMs = 300; });
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    for (auto operation :
         {+[] { return Issue(CardA); }, +[] { return Read().Code; }, +[] { return CancelCard(); }}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(operation(), ICDLL_OK);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
}

// Its card changed, the encoder keeps the caller: a card written before the call returns.
TEST_F(VirtualEncoderTest, TheHoldKeepsTheCallerAfterTheCardChanged) {
    Encoder.Put(TCardKind::Blank);
    Encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.HoldMs = 1500; });
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    const auto start = std::chrono::steady_clock::now();
    auto issued = std::async(std::launch::async, [] { return Issue(CardA); });
    ASSERT_TRUE(WaitFor([&] { return Encoder.Slot().Data == CardA; }));
    EXPECT_EQ(issued.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(issued.get(), ICDLL_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// What a person would need to know when a port does not open; nothing after one that opens.
TEST_F(VirtualEncoderTest, OpenPortSaysWhyItFailed) {
    const auto problem = [] {
        std::uint8_t text[ICDLL_BUFFER_SIZE] = {};
        OpenPortProblem(text);
        return GetBufferText(text);
    };
    Encoder.Folder().UpdateSettings([](TEncoderSettings& s) { s.Ports = 2; });
    const std::filesystem::path plain = Encoder.Root / "plain";
    std::filesystem::create_directory(plain);
    const struct {
        std::string Path;
        std::int32_t Port;
        std::uint8_t Code;
        std::string Problem;
    } cases[] = {
        {plain.string(), 0, ICDLL_OPEN_BAD_PATH, "“" + plain.string() + "”不是锁系统的文件夹"},
        {Root(), 2, ICDLL_SERIAL_ERROR, "发卡器没有端口 2（它有端口 0 到 1，即 COM1 到 COM2）"},
        {Root(), -1, ICDLL_SERIAL_ERROR, "发卡器没有端口 -1"},
        {Root(), 0, ICDLL_OK, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.Path, c.Port), c.Code) << c.Path << " " << c.Port;
        EXPECT_EQ(problem().substr(0, c.Problem.size()), c.Problem);
        EXPECT_EQ(problem().empty(), c.Problem.empty()) << problem();
    }
    Encoder.Folder().UpdateSlot(1, [](TCardSlot& slot) { slot.Fault.Kind = TEncoderFault::Serial; });
    EXPECT_EQ(Open(Root(), 1), ICDLL_SERIAL_ERROR);
    EXPECT_EQ(problem(), "端口 1 有串口故障（virtual-encoder fault）");
    EXPECT_EQ(OpenPort(0, nullptr), ICDLL_OPEN_BAD_PATH);
    EXPECT_EQ(problem(), "没有给出锁系统的路径");
}

// One line per call on the folder, with its arguments, result and what it gave back; a failed open of
// the folder too.
TEST_F(VirtualEncoderTest, EveryCallOnTheFolderIsJournaled) {
    Encoder.Put(TCardKind::Blank);
    const std::int32_t serial = Encoder.Slot().Serial;
    EXPECT_EQ(Open(Root(), 9), ICDLL_SERIAL_ERROR);
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    _beep();
    EXPECT_EQ(Issue(CardA), ICDLL_OK);
    EXPECT_EQ(Read(10).Code, ICDLL_OK);
    EXPECT_EQ(CancelCard(), ICDLL_OK);
    ClosePort();
    EXPECT_EQ(CancelCard(), ICDLL_SERIAL_ERROR);  // no port open: not the folder's call

    std::vector<std::string> lines;
    for (const std::string& line : TextLines(ReadFileBytes(Encoder.Root / "journal.txt"))) {
        if (line.empty()) continue;
        EXPECT_EQ(line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[23] == '|', true) << line;
        lines.push_back(line.substr(24));
    }
    const std::string root = EscapeField(Root());  // as journal fields are written
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "OpenPort|9|" + root + "|4|发卡器没有端口 9（它有端口 0 到 7，即 COM1 到 COM8）",
                         "OpenPort|0|" + root + "|0",
                         "_beep|0|true",
                         "IssueCard|0|" + CardA + "|0|0",
                         "ReadCard|0|10|0|" + CardA.substr(0, 10) + "|" + std::to_string(serial),
                         "CancelCard|0|0",
                         "ClosePort|0|true",
                     }));
}

TEST_F(VirtualEncoderTest, AFolderThatGoesAwayGivesSerialErrors) {
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    std::filesystem::remove(Encoder.Root / TEncoderFolder::SettingsFileName);
    EXPECT_EQ(Issue(CardA), ICDLL_SERIAL_ERROR);
    EXPECT_EQ(Read().Code, ICDLL_SERIAL_ERROR);
}

}  // namespace
