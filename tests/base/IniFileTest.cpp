#include "base/IniFile.h"

#include <gtest/gtest.h>

#include "base/TextCodec.h"
#include "tests/base/TempDir.h"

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

// A file that exists but cannot be used gives the defaults, says why, and is never written: a write
// would replace everything in it.
TEST_F(IniFileTest, UnreadableOrNonTextFileGivesDefaultsAndIsNeverWritten) {
    const struct {
        const char* Name;
        std::string Bytes;  // empty: a folder in the file's place
        const char* Reason;
    } cases[] = {
        {"folder", "", "它是一个文件夹"},
        {"garbage", std::string("[SysOption]\r\nDoorlockPortNo=9000\r\n\x01\x00\xFF\x7F", 38),
         "它不是文本文件（第 35 个字节是控制字符 0x01）"},
        {"UTF-16", std::string("\xFF\xFE[\0S\0]\0", 8), "它是 UTF-16 文本"},
        {"byte-order mark over GBK", "\xEF\xBB\xBF[S]\r\nK=\xC3\xC5\r\n", "内容却不是有效的 UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(File);
        if (c.Bytes.empty()) {
            std::filesystem::create_directory(File);
        } else {
            WriteFileBytes(File, c.Bytes);
        }
        const TIniFile ini(File);
        EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 8886), 8886);
        EXPECT_EQ(ini.ReadString("S", "K", "dflt"), "dflt");
        EXPECT_TRUE(ini.ReadProblem().starts_with("设置文件 " + File.string() + " 无法读取: "))
            << ini.ReadProblem();
        EXPECT_NE(ini.ReadProblem().find(c.Reason), std::string::npos) << ini.ReadProblem();
        try {
            TIniFile(File).WriteString("SysOption", "Password", "new");
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), ini.ReadProblem() + "；为免丢失其中的设置，不写入该文件");
        }
        if (c.Bytes.empty()) {
            EXPECT_TRUE(std::filesystem::is_empty(File));
        } else {
            EXPECT_EQ(ReadFileBytes(File), c.Bytes);
        }
    }
    std::filesystem::remove_all(File);
    EXPECT_EQ(Ini.ReadString("S", "K", "dflt"), "dflt");  // a missing file is no problem
    EXPECT_EQ(Ini.ReadProblem(), "");
}

// A byte-order mark makes the file UTF-8, read and written so; lines may end in CR alone.
TEST_F(IniFileTest, Utf8WithByteOrderMarkAndCrOnlyLinesAreReadAndKept) {
    WriteFileBytes(File, "\xEF\xBB\xBF[DoorlockOption]\r\nAppPath=/门锁/软件\r\nDelayMinutes=30\r\n");
    EXPECT_EQ(Ini.ReadString("DoorlockOption", "AppPath", ""), "/门锁/软件");
    EXPECT_EQ(Ini.ReadInteger("DoorlockOption", "DelayMinutes", 0), 30);
    Ini.WriteString("DoorlockOption", "DoorlockType", "射频");
    EXPECT_EQ(
        ReadFileBytes(File),
        "\xEF\xBB\xBF[DoorlockOption]\r\nAppPath=/门锁/软件\r\nDelayMinutes=30\r\nDoorlockType=射频\r\n");

    const std::string crOnly =
        "[SysOption]\rDoorlockPortNo=9000\rWriteLog=0\r[DoorlockOption]\rAppPath=" + Utf8ToGbk("门锁") + "\r";
    WriteFileBytes(File, crOnly);
    EXPECT_EQ(Ini.ReadInteger("SysOption", "DoorlockPortNo", 8886), 9000);
    EXPECT_FALSE(Ini.ReadBool("SysOption", "WriteLog", true));
    EXPECT_EQ(Ini.ReadString("DoorlockOption", "AppPath", ""), "门锁");
    Ini.WriteInteger("SysOption", "HandPortNo", 8887);
    EXPECT_EQ(ReadFileBytes(File),
              "[SysOption]\rDoorlockPortNo=9000\rWriteLog=0\rHandPortNo=8887\r"
              "[DoorlockOption]\rAppPath=" +
                  Utf8ToGbk("门锁") + "\r");
    EXPECT_EQ(Ini.ReadProblem(), "");
}

TEST_F(IniFileTest, IntegerOutsideItsRangeGivesTheDefaultWithAWarning) {
    WriteFileBytes(File, "[S]\r\nLow=0\r\nHigh=65536\r\nEdge=65535\r\nHex=0x10000\r\nText=x\r\n");
    EXPECT_EQ(Ini.ReadInteger("S", "Low", 8886, 1, 65535), 8886);
    EXPECT_EQ(Ini.ReadInteger("S", "High", 8886, 1, 65535), 8886);
    EXPECT_EQ(Ini.ReadInteger("S", "Edge", 8886, 1, 65535), 65535);
    EXPECT_EQ(Ini.ReadInteger("S", "Hex", 8886, 1, 65535), 8886);
    EXPECT_EQ(Ini.ReadInteger("S", "Text", 8886, 1, 65535), 8886);
    EXPECT_EQ(Ini.Warnings(), (std::vector<std::string>{
                                  "Option.ini [S] Low=0 超出范围（1 至 65535），按默认值 8886 处理",
                                  "Option.ini [S] High=65536 超出范围（1 至 65535），按默认值 8886 处理",
                                  "Option.ini [S] Hex=0x10000 超出范围（1 至 65535），按默认值 8886 处理",
                                  "Option.ini [S] Text=x 不是整数，按默认值 8886 处理",
                              }));
}

}  // namespace
