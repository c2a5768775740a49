#include "host/IniFile.h"

#include <gtest/gtest.h>

#include "host/TextCodec.h"
#include "tests/TestHome.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::filesystem::path File = Dir.Path() / "Option.ini";
    TIniFile Ini{File};
};

TEST_F(IniFileTest, MissingFileGivesDefaultsAndIsNotCreated) {
    EXPECT_EQ(Ini.ReadString("SysOption", "Password", "dflt"), "dflt");
    EXPECT_EQ(Ini.ReadInteger("SysOption", "DoorlockPortNo", 8886), 8886);
    EXPECT_TRUE(Ini.ReadBool("SysOption", "WriteLog", true));
    EXPECT_FALSE(std::filesystem::exists(File));
}

TEST_F(IniFileTest, WriteKeepsForeignSectionsKeysCommentsAndOrder) {
    const std::string original =
        "; written by the installer\r\n"
        "[Other]\r\n"
        "Keep=me\r\n"
        "\r\n"
        "[doorlockoption]\r\n"
        "PortName=COM3\r\n"
        "; a comment inside\r\n"
        "Vendor=x\r\n"
        "\r\n"
        "[Tail]\r\n"
        "Z=1";
    WriteFileBytes(File, original);

    Ini.WriteString("DoorlockOption", "portname", "COM5");  // names compare without letter case
    Ini.WriteString("DoorlockOption", "AppPath", "C:\\Lock");
    Ini.WriteInteger("SysOption", "DoorlockPortNo", 9000);

    EXPECT_EQ(ReadFileBytes(File),
              "; written by the installer\r\n"
              "[Other]\r\n"
              "Keep=me\r\n"
              "\r\n"
              "[doorlockoption]\r\n"
              "portname=COM5\r\n"
              "; a comment inside\r\n"
              "Vendor=x\r\n"
              "AppPath=C:\\Lock\r\n"
              "\r\n"
              "[Tail]\r\n"
              "Z=1\r\n"
              "[SysOption]\r\n"
              "DoorlockPortNo=9000\r\n");
    EXPECT_EQ(Ini.ReadString("DoorlockOption", "PortName", ""), "COM5");
    EXPECT_EQ(Ini.ReadString("Other", "Keep", ""), "me");
}

TEST_F(IniFileTest, IntegerForms) {
    const struct {
        const char* Text;
        int Expected;
    } cases[] = {
        {"8886", 8886}, {"-12", -12},       {"+7", 7},          {"0x22B6", 8886},   {"0X22b6", 8886},
        {"0x", 5},      {"0xZZ", 5},        {"abc", 5},         {"12abc", 5},       {"", 5},
        {"1.5", 5},     {"99999999999", 5}, {"0xFFFFFFFF", -1}, {"0x123456789", 5}, {"  42  ", 42},
    };
    for (const auto& c : cases) {
        WriteFileBytes(File, std::string("[S]\r\nK=") + c.Text + "\r\n");
        EXPECT_EQ(Ini.ReadInteger("S", "K", 5), c.Expected) << "value '" << c.Text << "'";
    }
}

TEST_F(IniFileTest, BooleansAreIntegers) {
    const struct {
        const char* Text;
        bool Default;
        bool Expected;
    } cases[] = {
        {"0", true, false},  {"1", false, true},    {"2", false, true},   {"-1", false, true},
        {"yes", true, true}, {"yes", false, false}, {"0x0", true, false}, {"true", false, false},
    };
    for (const auto& c : cases) {
        WriteFileBytes(File, std::string("[S]\r\nB=") + c.Text + "\r\n");
        EXPECT_EQ(Ini.ReadBool("S", "B", c.Default), c.Expected) << "value '" << c.Text << "'";
    }
    Ini.WriteBool("S", "B", true);
    EXPECT_EQ(ReadFileBytes(File), "[S]\r\nB=1\r\n");
}

TEST_F(IniFileTest, TextIsCutAt2047CharactersAndStoredAsGbk) {
    const std::string chinese = "门锁软件路径";  // six characters, two GBK bytes each
    std::string longValue;
    for (int i = 0; i < 400; ++i) longValue += chinese;  // 2400 characters
    Ini.WriteString("DoorlockOption", "AppPath", longValue);
    EXPECT_EQ(ReadFileBytes(File), "[DoorlockOption]\r\nAppPath=" + Utf8ToGbk(longValue) + "\r\n");

    const std::string read = Ini.ReadString("DoorlockOption", "AppPath", "");
    EXPECT_EQ(read, longValue.substr(0, 2047 * 3));
}

TEST_F(IniFileTest, UnwritableFileRaisesUnableToWriteAndKeepsTheOldFile) {
    // A path below a regular file cannot be written, whoever runs the test.
    WriteFileBytes(Dir.Path() / "plain", "[S]\r\nK=old\r\n");
    const std::filesystem::path bad = Dir.Path() / "plain" / "Option.ini";
    try {
        TIniFile(bad).WriteString("S", "K", "v");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad.string());
    }
    EXPECT_EQ(ReadFileBytes(Dir.Path() / "plain"), "[S]\r\nK=old\r\n");
}

TEST_F(IniFileTest, WritesLeaveNoTemporaryFiles) {
    for (int i = 0; i < 3; ++i) Ini.WriteInteger("S", "K" + std::to_string(i), i);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(Dir.Path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(ReadFileBytes(File), "[S]\r\nK0=0\r\nK1=1\r\nK2=2\r\n");
}

}  // namespace
