// The encoders' sections of Option.ini: which sections are encoders, their keys with their own defaults,
// and what a person is told about the rest.

#include "doorlock/EncoderOption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/PathText.h"
#include "base/TextCodec.h"
#include "tests/base/TempDir.h"

namespace {

class EncoderOptionTest : public ::testing::Test {
protected:
    TEncoderSections Read(const std::string& Text) const {
        WriteFileBytes(File, Utf8ToGbk(Text));
        return ReadEncoderSections(PathToUtf8(File));
    }

    static std::vector<std::int32_t> Numbers(const TEncoderSections& Sections) {
        std::vector<std::int32_t> numbers;
        for (const TEncoderOption& encoder : Sections.Encoders) numbers.push_back(encoder.Number);
        return numbers;
    }

    TTempDir Dir;
    std::filesystem::path File = Dir.Path() / "Option.ini";
};

// Encoders by number, whatever order and gaps the file has; names in any letter case; sections that only
// look like encoders' are said to have no effect, those that do not look like one are nobody's business.
TEST_F(EncoderOptionTest, SectionsNameEncodersByNumber) {
    const struct {
        const char* Name;
        std::string Text;
        std::vector<std::int32_t> Numbers;
        std::vector<std::string> Warnings;
    } cases[] = {
        {"none", "[DoorlockOption]\r\nPortName=COM2\r\n", {}, {}},
        {"gaps and order", "[Encoder4]\r\n[Encoder2]\r\n[Encoder999]\r\n", {2, 4, 999}, {}},
        {"letter case", "[encoder2]\r\n[ENCODER3]\r\n", {2, 3}, {}},
        {"other sections", "[EncoderHost]\r\nPort=1\r\n[Encoders]\r\n[Encoder]\r\n[Encoder2]\r\n", {2}, {}},
        {"encoder 1 is DoorlockOption's",
         "[Encoder1]\r\nPortName=COM2\r\n",
         {},
         {"Option.ini [Encoder1] 没有作用：门锁发卡器 1 由 [DoorlockOption] 设置"}},
        {"numbers that name none",
         "[Encoder0]\r\n[Encoder02]\r\n[Encoder1000]\r\n[Encoder 2]\r\n",
         {},
         {"Option.ini [Encoder0] 不是发卡器的节名（[Encoder2] 至 [Encoder999]），没有作用",
          "Option.ini [Encoder02] 不是发卡器的节名（[Encoder2] 至 [Encoder999]），没有作用",
          "Option.ini [Encoder1000] 不是发卡器的节名（[Encoder2] 至 [Encoder999]），没有作用",
          "Option.ini [Encoder 2] 不是发卡器的节名（[Encoder2] 至 [Encoder999]），没有作用"}},
        {"a number twice",
         "[Encoder2]\r\nPortName=COM2\r\n[encoder2]\r\nPortName=COM3\r\n",
         {2},
         {"Option.ini [encoder2] 重复，没有作用：发卡器 2 用第一个这样的节"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TEncoderSections read = Read(c.Text);
        EXPECT_EQ(Numbers(read), c.Numbers);
        EXPECT_EQ(read.Warnings, c.Warnings);
    }
    EXPECT_EQ(Read("[Encoder2]\r\nPortName=COM2\r\n[encoder2]\r\nPortName=COM3\r\n").Encoders.at(0).PortName,
              "COM2");  // the first, as every read of a key takes it
    EXPECT_TRUE(ReadEncoderSections(PathToUtf8(Dir.Path() / "none.ini")).Encoders.empty());
}

// An encoder's section holds the encoder keys of [DoorlockOption]; a key it lacks takes the key's own
// default, never encoder 1's value.
TEST_F(EncoderOptionTest, KeysTakeTheirOwnDefaultsNotEncoderOnes) {
    const TEncoderSections read = Read(
        "[DoorlockOption]\r\nPortName=COM5\r\nAppPath=/lock/one\r\nLibrary=vendor.so\r\n"
        "EncoderHost=desk1:8890\r\nEncoderKeyFile=one.key\r\nDeviceTimeoutSeconds=5\r\n"
        "[Encoder2]\r\nportname=COM2\r\nAppPath=/锁/二\r\nLibrary=second.so\r\nEncoderHost=desk2\r\n"
        "EncoderKeyFile=two.key\r\nDeviceTimeoutSeconds=0x3C\r\n"
        "[Encoder3]\r\nAppPath=/lock/three\r\n");
    ASSERT_EQ(Numbers(read), (std::vector<std::int32_t>{2, 3}));
    EXPECT_TRUE(read.Warnings.empty());

    const TEncoderOption& two = read.Encoders[0];
    EXPECT_EQ(two.Section(), "Encoder2");
    EXPECT_EQ(two.DeviceName(), "门锁发卡器 2");
    EXPECT_EQ(two.FileName, PathToUtf8(File));
    EXPECT_EQ(two.PortName, "COM2");
    EXPECT_EQ(two.PortIndex(), 1);
    EXPECT_EQ(two.AppPath, "/锁/二");
    EXPECT_EQ(two.Library, "second.so");
    EXPECT_EQ(two.EncoderHost, "desk2");
    EXPECT_EQ(two.EncoderKeyFile, "two.key");
    EXPECT_EQ(two.Limit(), std::chrono::seconds(60));

    const TEncoderOption& three = read.Encoders[1];
    EXPECT_EQ(three.AppPath, "/lock/three");
    EXPECT_EQ(three.PortName, "COM1");
    EXPECT_EQ(three.Library, "");  // the shipped library, not vendor.so
    EXPECT_EQ(three.EncoderHost, "");
    EXPECT_EQ(three.EncoderKeyFile, "");
    EXPECT_EQ(three.DeviceTimeoutSeconds, 20);
}

// A value that does not parse or is out of range gives the key's default with the warning of any such key;
// a key that is not an encoder's (a delay, the door-lock type) does nothing in an encoder's section, and
// says so.
TEST_F(EncoderOptionTest, BadValuesAndForeignKeysAreSaid) {
    const TEncoderSections read = Read(
        "[Encoder2]\r\nDeviceTimeoutSeconds=abc\r\nDelayMinutes=10\r\n; a comment\r\nDoorlockType=RF\r\n"
        "[Encoder3]\r\nDeviceTimeoutSeconds=0\r\n");
    ASSERT_EQ(Numbers(read), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(read.Encoders[0].DeviceTimeoutSeconds, 20);
    EXPECT_EQ(read.Encoders[1].DeviceTimeoutSeconds, 20);
    const std::string keys =
        " 不是发卡器的键，没有作用（发卡器的键: PortName、AppPath、Library、EncoderHost、EncoderKeyFile、"
        "DeviceTimeoutSeconds）";
    EXPECT_EQ(read.Warnings,
              (std::vector<std::string>{
                  "Option.ini [Encoder2] DelayMinutes" + keys,
                  "Option.ini [Encoder2] DoorlockType" + keys,
                  "Option.ini [Encoder2] DeviceTimeoutSeconds=abc 不是整数，按默认值 20 处理",
                  "Option.ini [Encoder3] DeviceTimeoutSeconds=0 超出范围（1 至 3600），按默认值 20 处理",
              }));
}

}  // namespace
