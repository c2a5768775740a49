// The encoder library that [DoorlockOption] Library names, loaded by the IC card encoder driver: the
// shipped virtual encoder when the key is empty, the test library (tests/icdll/TestIcdll.h) when it names
// that, and files that cannot serve as one.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "doorlock/IcDoorlockUnit.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/host/TodaysLog.h"
#include "tests/icdll/TempLockSystem.h"
#include "tests/icdll/TestIcdll.h"

namespace {

const std::string ExampleData = "00100201524031514202403171230";
const std::int64_t ExampleCardNo = 20152403151420;

// A home whose Option.ini names an encoder folder and a library, with the process services over it and
// the driver made from them.
class IcDoorlockLibraryTest : public ::testing::Test {
protected:
    // Folder (an encoder folder or any other) as AppPath, Library as it is written in Option.ini. Again
    // for another library: the driver before is freed first.
    void Start(const std::filesystem::path& Folder, const std::string& Library,
               const std::string& PortName = "COM1") {
        FDevice.reset();
        FProcess.reset();
        WriteFileBytes(FHome.Path() / "Option.ini", "[DoorlockOption]\r\nPortName=" + PortName +
                                                        "\r\nAppPath=" + Folder.string() +
                                                        "\r\nLibrary=" + Library + "\r\n");
        FProcess = std::make_unique<TProcessGuard>(FHome.Path(), false);
        FDevice = std::make_unique<TIcDoorlock>();
    }
    TIcDoorlock& Device() { return *FDevice; }
    // Today's log entries, after the first Skip.
    std::vector<std::string> Log(std::size_t Skip = 0) const { return LogEntries(FHome.Path(), Skip); }

    bool IssueExample(std::int64_t& CardNo) {
        return Device().IssueCard("R1", "1", "2", "15", "Guest", EncodeDateTime(2024, 3, 15, 14, 20, 0, 0), 0,
                                  EncodeDateTime(2024, 3, 17, 12, 30, 0, 0), 0, false, CardNo);
    }

    TTempDir FHome;
    std::unique_ptr<TProcessGuard> FProcess;
    std::unique_ptr<TIcDoorlock> FDevice;  // freed before the process services it uses
};

TEST_F(IcDoorlockLibraryTest, AnEmptyKeyLoadsTheShippedVirtualEncoder) {
    const TTempLockSystem encoder;
    encoder.Put(TCardKind::Guest, ExampleData);
    Start(encoder.Root, "");
    EXPECT_EQ(Device().LibraryError(), "");
    ASSERT_TRUE(Device().Open());
    EXPECT_EQ(Device().StatusText(), "门锁发卡器: 库 libICDLL.so，端口 COM1，已打开");
    std::int64_t cardNo = 0;
    ASSERT_TRUE(Device().ReadCard(cardNo));
    EXPECT_EQ(cardNo, ExampleCardNo);
    EXPECT_EQ(encoder.Slot().Beeps, 2);  // the open's and the read's
    EXPECT_FALSE(std::filesystem::exists(encoder.Root / TestIcdll::CallsFile));
}

// The test library opens a folder that the virtual encoder would refuse, reads its own card, and
// records every call the driver makes, in order, with the port of PortName and the card data built.
TEST_F(IcDoorlockLibraryTest, TheNamedLibraryIsTheOneCalled) {
    const TTempDir folder;
    Start(folder.Path(), KEYBRIDGE_TEST_ICDLL, "COM3");
    EXPECT_EQ(Device().LibraryError(), "");
    ASSERT_TRUE(Device().Open());
    EXPECT_EQ(Device().StatusText(),
              std::string("门锁发卡器: 库 ") + KEYBRIDGE_TEST_ICDLL + "，端口 COM3，已打开");

    std::int64_t cardNo = 0;
    ASSERT_TRUE(Device().ReadCard(cardNo));
    EXPECT_EQ(cardNo, TestIcdll::CardNo);
    ASSERT_TRUE(IssueExample(cardNo));
    EXPECT_EQ(cardNo, ExampleCardNo);
    ASSERT_TRUE(Device().EraseCard());
    EXPECT_TRUE(Device().Close());

    EXPECT_EQ(TextLines(ReadFileBytes(folder.Path() / TestIcdll::CallsFile)),
              (std::vector<std::string>{"OpenPort 2 " + folder.Path().string(), "_beep", "ReadCard 255",
                                        "_beep", "IssueCard " + ExampleData + " 0", "_beep", "CancelCard",
                                        "_beep", "ClosePort"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{"串口打开成功: COM3", "读卡成功,卡号为:40082401011200",
                                               "发卡成功,卡号为:20152403151420", "注销卡成功"}));
}

// A relative name is taken from the home folder when the file is there; otherwise it is the loader's to
// find, and this one it does not.
TEST_F(IcDoorlockLibraryTest, ARelativeNameIsTakenFromTheHomeFolder) {
    const TTempDir folder;
    std::filesystem::copy_file(KEYBRIDGE_TEST_ICDLL, FHome.Path() / "libvendor.so");
    Start(folder.Path(), "libvendor.so");
    EXPECT_EQ(Device().LibraryError(), "");
    ASSERT_TRUE(Device().Open());
    EXPECT_EQ(TextLines(ReadFileBytes(folder.Path() / TestIcdll::CallsFile)),
              (std::vector<std::string>{"OpenPort 0 " + folder.Path().string(), "_beep"}));

    Start(folder.Path(), "libelsewhere.so");
    EXPECT_EQ(Device().LibraryError(),
              "无法加载发卡器库 libelsewhere.so: 文件或文件夹不存在（libelsewhere.so: cannot open shared "
              "object file: "
              "No such file or directory）");
}

// A file that cannot serve: the reason is logged once, naming the file (and the function it lacks); every
// operation fails with a line that repeats it, and nothing crashes.
TEST_F(IcDoorlockLibraryTest, ALibraryThatCannotServeFailsEveryOperation) {
    const TTempDir folder;
    const std::string missing = (folder.Path() / "vendor" / "libICDLL.so").string();
    const std::string notALibrary = (folder.Path() / "notes.so").string();
    WriteFileBytes(notALibrary, "not a shared library\n");
    const struct {
        std::string Library;
        std::string Error;  // the whole reason, or its start where the system's loader words the rest
        bool Whole;
    } cases[] = {
        {missing,
         "无法加载发卡器库 " + missing + ": 文件或文件夹不存在（" + missing +
             ": cannot open shared object file: No such file or directory）",
         true},
        {KEYBRIDGE_TEST_ICDLL_PARTIAL,
         std::string("发卡器库 ") + KEYBRIDGE_TEST_ICDLL_PARTIAL + " 中没有函数 CancelCard", true},
        {notALibrary,
         "无法加载发卡器库 " + notALibrary + ": 不是能加载的程序或库，或者 32 位和 64 位不符（" +
             notALibrary + ": ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Library);
        const std::size_t logged = Log().size();
        Start(folder.Path(), c.Library);
        const std::string error = Device().LibraryError();
        if (c.Whole)
            EXPECT_EQ(error, c.Error);
        else
            EXPECT_TRUE(error.starts_with(c.Error) && error.size() > c.Error.size()) << error;

        const std::int64_t untouched = 4711;
        std::int64_t cardNo = untouched;
        EXPECT_FALSE(Device().Open());
        EXPECT_FALSE(Device().ReadCard(cardNo));
        EXPECT_FALSE(IssueExample(cardNo));
        EXPECT_FALSE(Device().EraseCard());
        Device().Beep();
        EXPECT_TRUE(Device().Close());
        EXPECT_EQ(cardNo, untouched);
        EXPECT_FALSE(Device().Opened());
        EXPECT_EQ(Device().StatusText(), "门锁发卡器: 库 " + c.Library + "，端口 COM1，库无法加载: " + error);
        const std::string why = "（发卡器库没有加载: " + error + "）";
        EXPECT_EQ(Log(logged), (std::vector<std::string>{error, "串口打开失败: COM1" + why, "读卡失败" + why,
                                                         "发卡失败" + why, "注销卡失败" + why}));
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / TestIcdll::CallsFile));
    }
}

}  // namespace
