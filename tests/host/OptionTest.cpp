#include <gtest/gtest.h>

#include "host/IniFile.h"
#include "host/OptionUnit.h"
#include "host/SysOptionUnit.h"
#include "host/TextCodec.h"
#include "tests/TestHome.h"

namespace {

class OptionTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::string File = (Dir.Path() / "Option.ini").string();
};

TEST_F(OptionTest, NoFileGivesTheDefaults) {
    TOption option(File);
    option.Load();
    TSysOption sys(File);
    sys.Load();
    EXPECT_EQ(option.PortName, "COM1");
    EXPECT_EQ(option.AppPath, "");
    EXPECT_EQ(option.DoorlockType, "RF");
    EXPECT_EQ(option.DbType, 0);
    EXPECT_EQ(sys.DoorlockPortNo, 8886);
    EXPECT_EQ(sys.HandPortNo, 8886);
    EXPECT_EQ(sys.PolicePortNo, 8885);
    EXPECT_EQ(sys.MemberPortNo, 8883);
    EXPECT_EQ(sys.ScanPortNo, 8881);
    EXPECT_TRUE(sys.WriteLog);
    EXPECT_FALSE(sys.UseNativeDoorlockDb);
    EXPECT_FALSE(sys.SaveDoorlockRecord);
    EXPECT_EQ(sys.PmsServer, "127.0.0.1");
    EXPECT_EQ(sys.PmsServerPort, 9873);
    EXPECT_TRUE(sys.VerifyPassword(KEYBRIDGE_DEFAULT_ADMIN_PASSWORD));
    EXPECT_FALSE(sys.VerifyPassword("TESVIK"));
    EXPECT_FALSE(std::filesystem::exists(File));
}

TEST_F(OptionTest, ValuesAreReadFromTheirSections) {
    WriteFileBytes(File,
                   "[SysOption]\r\nDoorlockPortNo=0x22B6\r\nHandPortNo=abc\r\nWriteLog=2\r\n"
                   "[DoorlockOption]\r\nPortName=COM3\r\nDelayMinutes=10\r\nDelayMinutes2=-30\r\n"
                   "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=junk\r\nDbType=7\r\n");
    TOption option(File);
    option.Load();
    TSysOption sys(File);
    sys.Load();
    EXPECT_EQ(sys.DoorlockPortNo, 8886);
    EXPECT_EQ(sys.HandPortNo, 8886);
    EXPECT_TRUE(sys.WriteLog);
    EXPECT_EQ(sys.DelayMinutes, 10);
    EXPECT_EQ(sys.DelayMinutes2, -30);
    EXPECT_TRUE(sys.UseNativeDoorlockDb);
    EXPECT_FALSE(sys.SaveDoorlockRecord);
    EXPECT_EQ(option.PortName, "COM3");
    EXPECT_EQ(option.PortIndex(), 2);
    EXPECT_EQ(option.DbType, 7);
}

TEST_F(OptionTest, PortIndexKnowsExactlySixNames) {
    const struct {
        const char* Name;
        int Index;
    } cases[] = {{"COM1", 0},  {"COM2", 1},  {"COM3", 2},  {"COM4", 3}, {"COM5", 4},  {"COM6", 5},
                 {"com3", -1}, {"COM7", -1}, {"COM0", -1}, {"", -1},    {" COM1", -1}};
    TOption option(File);
    for (const auto& c : cases) {
        option.PortName = c.Name;
        EXPECT_EQ(option.PortIndex(), c.Index) << c.Name;
    }
}

TEST_F(OptionTest, OptionSaveWritesItsFourKeysAndKeepsTheRest) {
    WriteFileBytes(File,
                   "[SysOption]\r\nPassword=plain\r\n[DoorlockOption]\r\nDbType=3\r\nDelayMinutes=5\r\n");
    TOption option(File);
    option.Load();
    option.PortName = "COM2";
    option.AppPath = "D:\\门锁";
    option.Save();
    EXPECT_EQ(GbkToUtf8(ReadFileBytes(File)),
              "[SysOption]\r\nPassword=plain\r\n[DoorlockOption]\r\nDbType=3\r\nDelayMinutes=5\r\n"
              "PortName=COM2\r\nAppPath=D:\\门锁\r\nDoorlockType=RF\r\n");
}

TEST_F(OptionTest, PlainPasswordIsComparedExactlyUntilTheNextChange) {
    WriteFileBytes(File, "[SysOption]\r\nPassword=Front Desk\r\n");
    TSysOption sys(File);
    sys.Load();
    EXPECT_TRUE(sys.VerifyPassword("Front Desk"));
    EXPECT_FALSE(sys.VerifyPassword("front desk"));
    EXPECT_FALSE(sys.VerifyPassword(KEYBRIDGE_DEFAULT_ADMIN_PASSWORD));

    sys.SetPassword("Front Desk");
    sys.Save();
    const std::string stored = TIniFile(File).ReadString("SysOption", "Password", "");
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("Front Desk"), std::string::npos);

    TSysOption reloaded(File);
    reloaded.Load();
    EXPECT_TRUE(reloaded.VerifyPassword("Front Desk"));
    EXPECT_FALSE(reloaded.VerifyPassword("Front Desk "));  // trimming is the caller's job
    EXPECT_FALSE(reloaded.VerifyPassword(stored));         // the digest itself is no password
}

TEST_F(OptionTest, EveryDigestHasAFreshSalt) {
    TSysOption sys(File);
    sys.SetPassword("same");
    const std::string first = sys.Password;
    sys.SetPassword("same");
    EXPECT_NE(first, sys.Password);
    EXPECT_TRUE(sys.VerifyPassword("same"));
    sys.SetPassword("");  // two empty entries make the empty text the password
    EXPECT_TRUE(sys.VerifyPassword(""));
    EXPECT_FALSE(sys.VerifyPassword("same"));
}

TEST_F(OptionTest, PasswordChangeWritesAllFourteenKeysAndLeavesPortNameAlone) {
    WriteFileBytes(File, "[DoorlockOption]\r\nPortName=COM4\r\n");
    TSysOption sys(File);
    sys.Load();
    sys.SetPassword("new");
    sys.Save();

    const TIniFile ini(File);
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", ""), "COM4");
    const struct {
        const char* Section;
        const char* Key;
        const char* Value;
    } expected[] = {
        {"SysOption", "DoorlockPortNo", "8886"},
        {"SysOption", "HandPortNo", "8886"},
        {"SysOption", "PolicePortNo", "8885"},
        {"SysOption", "MemberPortNo", "8883"},
        {"SysOption", "ScanPortNo", "8881"},
        {"SysOption", "WriteLog", "1"},
        {"DoorlockOption", "DelayMinutes", "0"},
        {"DoorlockOption", "DelayMinutes2", "0"},
        {"DoorlockOption", "UseNativeDoorlockDb", "0"},
        {"DoorlockOption", "SaveDoorlockRecord", "0"},
        {"DoorlockOption", "AutoReadDoorCard", "0"},
        {"DoorlockOption", "PmsServer", "127.0.0.1"},
        {"DoorlockOption", "PmsServerPort", "9873"},
    };
    for (const auto& e : expected) EXPECT_EQ(ini.ReadString(e.Section, e.Key, "<none>"), e.Value) << e.Key;
    EXPECT_EQ(ini.ReadString("SysOption", "Password", "").rfind("$argon2id$", 0), 0u);
}

}  // namespace
