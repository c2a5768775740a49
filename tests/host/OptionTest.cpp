#include <gtest/gtest.h>

#include "base/IniFile.h"
#include "base/TextCodec.h"
#include "host/OptionUnit.h"
#include "host/SysOptionUnit.h"
#include "tests/base/TempDir.h"

namespace {

class OptionTest : public ::testing::Test {
protected:
    TTempDir Dir;
    // Initialised from Dir, so Dir must stay declared before it. The file itself is not created
    // here; a test that needs one writes it.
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
    // With no stored password the built-in default is accepted, so a fresh installation can be
    // opened.
    EXPECT_TRUE(sys.VerifyPassword(KEYBRIDGE_DEFAULT_ADMIN_PASSWORD));
    EXPECT_FALSE(sys.VerifyPassword("TESVIK"));
    // Loading only reads: it must not leave a file of defaults behind.
    EXPECT_FALSE(std::filesystem::exists(File));
}

TEST_F(OptionTest, ValuesAreReadFromTheirSections) {
    // 0x22B6 is 2*4096 + 2*256 + 182 = 8886, the same number as the default. "abc" is no number
    // and gives the default, as "junk" does for a switch that is off by default. WriteLog=2 counts
    // as on because it is not zero, and DbType=7 is kept as read.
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
    // The match is exact: case counts, spaces are not trimmed, and a name outside COM1 to COM6
    // gives -1. The index is the number in the name less one, so COM3 gives 2.
    const struct {
        const char* Name;
        int Index;
    } cases[] = {{"COM1", 0},  {"COM2", 1},  {"COM3", 2},  {"COM4", 3}, {"COM5", 4},  {"COM6", 5},
                 {"com3", -1}, {"COM7", -1}, {"COM0", -1}, {"", -1},    {" COM1", -1}};
    // Not loaded, because the index is worked out from PortName at each call and needs nothing
    // from the file.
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
    // The whole file is compared, so order counts too: DbType keeps its place and the three keys
    // that were missing are added at the end of their section. DoorlockType=RF appears although
    // the test never set it, since a save writes defaults as well. The path is UTF-8 in memory and
    // GBK on disk, hence the conversion.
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

    // Even an unchanged password is stored as an Argon2id digest from here on, so plain text lasts
    // in the file only until the first change.
    sys.SetPassword("Front Desk");
    sys.Save();
    const std::string stored = TIniFile(File).ReadString("SysOption", "Password", "");
    // rfind with position 0 looks only at the start of the text, which makes it a prefix test.
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("Front Desk"), std::string::npos);

    // A second object reads the digest back from the file, so the check does not lean on what the
    // first still holds in memory.
    TSysOption reloaded(File);
    reloaded.Load();
    EXPECT_TRUE(reloaded.VerifyPassword("Front Desk"));
    EXPECT_FALSE(reloaded.VerifyPassword("Front Desk "));  // trimming is the caller's job
    EXPECT_FALSE(reloaded.VerifyPassword(stored));         // the digest itself is no password
}

TEST_F(OptionTest, EveryDigestHasAFreshSalt) {
    TSysOption sys(File);
    sys.SetPassword("same");
    // Copied, because the next SetPassword replaces the field. Two digests of one password differ
    // by their salt, so comparing digests cannot tell whether a password is the same;
    // VerifyPassword has to be used.
    const std::string first = sys.Password;
    sys.SetPassword("same");
    EXPECT_NE(first, sys.Password);
    EXPECT_TRUE(sys.VerifyPassword("same"));
    // An empty password that was set is a password like others: it verifies and replaces the one
    // before it.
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
    // Thirteen of the fourteen keys. Password is checked apart by its prefix, since the salt makes
    // the digest unpredictable. The file held none of them beforehand, so the values are the
    // defaults, with switches written as 1 or 0.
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

// Numbers that would be nonsense in use (a delay of 4085 years, port 0, no connections) are not used.
TEST_F(OptionTest, NumbersOutsideTheirRangeGiveTheDefaultWithAWarning) {
    // Limits are tried from both sides where it matters: -527040 is accepted and -527041 is not,
    // and port 65535 is accepted while 65536 is not. 2147483647 still fits 32 bits, so it is the
    // range check that refuses it, not an overflow while parsing.
    const struct {
        const char* Section;
        const char* Line;
        // Takes both objects so that one table can cover the fields of either class. The lambdas
        // capture nothing, which is what lets them convert to a plain function pointer.
        std::int32_t (*Read)(const TOption&, const TSysOption&);
        std::int32_t Expected;  // the default when Warned
        bool Warned;
    } cases[] = {
        {"DoorlockOption", "DelayMinutes=2147483647", [](auto&, auto& s) { return s.DelayMinutes; }, 0, true},
        {"DoorlockOption", "DelayMinutes=-527041", [](auto&, auto& s) { return s.DelayMinutes; }, 0, true},
        {"DoorlockOption", "DelayMinutes=-527040", [](auto&, auto& s) { return s.DelayMinutes; }, -527040,
         false},
        {"DoorlockOption", "DelayMinutes2=527041", [](auto&, auto& s) { return s.DelayMinutes2; }, 0, true},
        {"DoorlockOption", "DelayMinutes2=1440", [](auto&, auto& s) { return s.DelayMinutes2; }, 1440, false},
        {"DoorlockOption", "DeviceTimeoutSeconds=0", [](auto& o, auto&) { return o.DeviceTimeoutSeconds; },
         20, true},
        {"DoorlockOption", "DeviceTimeoutSeconds=3601", [](auto& o, auto&) { return o.DeviceTimeoutSeconds; },
         20, true},
        {"SysOption", "DoorlockPortNo=0", [](auto&, auto& s) { return s.DoorlockPortNo; }, 8886, true},
        {"SysOption", "DoorlockPortNo=65536", [](auto&, auto& s) { return s.DoorlockPortNo; }, 8886, true},
        {"SysOption", "HandPortNo=-1", [](auto&, auto& s) { return s.HandPortNo; }, 8886, true},
        {"SysOption", "PolicePortNo=99999", [](auto&, auto& s) { return s.PolicePortNo; }, 8885, true},
        {"SysOption", "MemberPortNo=65535", [](auto&, auto& s) { return s.MemberPortNo; }, 65535, false},
        {"SysOption", "MaxConnections=0", [](auto&, auto& s) { return s.MaxConnections; }, 256, true},
        {"SysOption", "MaxConnections=10001", [](auto&, auto& s) { return s.MaxConnections; }, 256, true},
        {"SysOption", "RequestTimeoutSeconds=-5", [](auto&, auto& s) { return s.RequestTimeoutSeconds; }, 30,
         true},
        {"SysOption", "RequestTimeoutSeconds=3600", [](auto&, auto& s) { return s.RequestTimeoutSeconds; },
         3600, false},
        {"SysOption", "LogKeepDays=-1", [](auto&, auto& s) { return s.LogKeepDays; }, 0, true},
        {"SysOption", "LogKeepDays=36501", [](auto&, auto& s) { return s.LogKeepDays; }, 0, true},
        // Kept as read, since nothing uses them and a password change writes them back.
        {"SysOption", "ScanPortNo=0", [](auto&, auto& s) { return s.ScanPortNo; }, 0, false},
        {"DoorlockOption", "PmsServerPort=70000", [](auto&, auto& s) { return s.PmsServerPort; }, 70000,
         false},
    };
    for (const auto& c : cases) {
        // The file is replaced for each case and holds a single key, so a warning can only come
        // from that line.
        WriteFileBytes(File, std::string("[") + c.Section + "]\r\n" + c.Line + "\r\n");
        TOption option(File);
        option.Load();
        TSysOption sys(File);
        sys.Load();
        EXPECT_EQ(c.Read(option, sys), c.Expected) << c.Line;
        // The warnings of both objects are put together: exactly one in total means that the
        // object owning the key reports it and the other stays silent.
        std::vector<std::string> warnings = option.LoadWarnings;
        warnings.insert(warnings.end(), sys.LoadWarnings.begin(), sys.LoadWarnings.end());
        if (!c.Warned) {
            EXPECT_EQ(warnings, std::vector<std::string>{}) << c.Line;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.Line;
        // The warning repeats the section and the line as written, then ends with the value used
        // instead. For HandPortNo=-1 it starts with "Option.ini [SysOption] HandPortNo=-1" and
        // ends by naming 8886. The text of the range in between is not checked.
        EXPECT_TRUE(
            warnings[0].starts_with(std::string("Option.ini [") + c.Section + "] " + c.Line + " 超出范围（"))
            << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("），按默认值 " + std::to_string(c.Expected) + " 处理"))
            << warnings[0];
    }
}

// Settings that could not be read are defaults in memory: saving them would replace the file's own.
TEST_F(OptionTest, NothingIsSavedAfterAReadThatFailed) {
    // The length is given because a string built from the literal alone would stop at the first
    // NUL byte, leaving an ordinary text file.
    const std::string garbage = std::string("[SysOption]\r\nPassword=x\r\n\0\0\x02", 27);
    WriteFileBytes(File, garbage);
    TOption option(File);
    option.Load();
    TSysOption sys(File);
    sys.Load();
    EXPECT_NE(option.LoadError.find("它不是文本文件"), std::string::npos) << option.LoadError;
    // Both objects read the same file and must explain the failure in the same words.
    EXPECT_EQ(sys.LoadError, option.LoadError);
    EXPECT_TRUE(sys.VerifyPassword(KEYBRIDGE_DEFAULT_ADMIN_PASSWORD));  // in memory only

    // Refused even once the file has been mended meanwhile: the fields still hold the defaults.
    WriteFileBytes(File, "[SysOption]\r\nPassword=x\r\n");
    sys.SetPassword("new");
    // The refusal comes from the earlier failed Load, not from the state of the file now. Without
    // it this save would put defaults in place of settings that were never read.
    EXPECT_THROW(sys.Save(), std::runtime_error);
    EXPECT_THROW(option.Save(), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(File), "[SysOption]\r\nPassword=x\r\n");
}

}  // namespace
