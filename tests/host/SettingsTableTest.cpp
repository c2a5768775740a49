#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "base/IniFile.h"
#include "base/SettingsTable.h"
#include "base/TextCodec.h"
#include "host/OptionUnit.h"
#include "host/SysOptionUnit.h"
#include "tests/base/TempDir.h"

namespace {

template <class... F>
struct TOverload : F... {
    using F::operator()...;
};
template <class... F>
TOverload(F...) -> TOverload<F...>;  // for compilers without deduction for aggregates

// The row's field as the file would hold it, for comparing and for messages.
template <class TOwner>
std::string FieldText(const TOwner& Owner, const TSetting<TOwner>& Row) {
    return std::visit(
        TOverload{
            [&](const TTextSetting<TOwner>& s) { return Owner.*s.Field; },
            [&](const TIntegerSetting<TOwner>& s) { return std::to_string(Owner.*s.Field); },
            [&](const TBoolSetting<TOwner>& s) { return std::string(Owner.*s.Field ? "1" : "0"); },
        },
        Row.Value);
}

// Puts into the row's field a value other than its default: a text with GBK characters, the top or the
// bottom of an integer's range, the other boolean.
template <class TOwner>
void SetOtherThanDefault(TOwner& Owner, const TSetting<TOwner>& Row, bool Low) {
    std::visit(TOverload{
                   [&](const TTextSetting<TOwner>& s) {
                       Owner.*s.Field = std::string(Low ? "设置 " : "值=") + Row.Key;
                   },
                   [&](const TIntegerSetting<TOwner>& s) {
                       const bool low = Low ? s.Default != s.Min : s.Default == s.Max;
                       Owner.*s.Field = low ? s.Min : s.Max;
                   },
                   [&](const TBoolSetting<TOwner>& s) { Owner.*s.Field = !s.Default; },
               },
               Row.Value);
}

std::string RowName(const char* Section, const char* Key) {
    return std::string("[") + Section + "] " + Key;
}

class SettingsTableTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::string File = (Dir.Path() / "Option.ini").string();

    // Every row of both classes with a value other than its default, written to File in one go, but for
    // the row that Skip names.
    template <class TSkip>
    void WriteAllOtherThanDefault(TSkip&& Skip) {
        std::vector<std::pair<std::string, std::string>> sections;  // name, lines
        auto add = [&](const auto& Owner, const auto& Row) {
            if (Skip(Row.Section, Row.Key)) return;
            auto at = std::find_if(sections.begin(), sections.end(),
                                   [&](auto& s) { return s.first == Row.Section; });
            if (at == sections.end()) at = sections.insert(sections.end(), {Row.Section, ""});
            at->second += std::string(Row.Key) + "=" + FieldText(Owner, Row) + "\r\n";
        };
        TSysOption sys(File);
        for (const auto& row : TSysOption::Settings()) SetOtherThanDefault(sys, row, false);
        for (const auto& row : TSysOption::Settings()) add(sys, row);
        TOption option(File);
        for (const auto& row : TOption::Settings()) SetOtherThanDefault(option, row, false);
        for (const auto& row : TOption::Settings()) add(option, row);
        std::string text;
        for (const auto& [name, lines] : sections) text += "[" + name + "]\r\n" + lines;
        WriteFileBytes(File, Utf8ToGbk(text));
    }
};

// Two owners share [DoorlockOption]: a key in both tables would be written by both.
TEST_F(SettingsTableTest, EveryKeyHasOneRow) {
    std::set<std::string> keys;
    for (const auto& row : TSysOption::Settings())
        EXPECT_TRUE(keys.insert(RowName(row.Section, row.Key)).second) << RowName(row.Section, row.Key);
    for (const auto& row : TOption::Settings())
        EXPECT_TRUE(keys.insert(RowName(row.Section, row.Key)).second) << RowName(row.Section, row.Key);
    EXPECT_EQ(keys.size(), 26u);
}

// Save writes the rows it saves; the rows read only at start are written as an editor would. Read back,
// every field is what was written, at both ends of every range.
template <class TOwner>
void ExpectRoundTrip(const std::string& File, bool Low) {
    TOwner written(File);
    for (const auto& row : TOwner::Settings()) SetOtherThanDefault(written, row, Low);
    written.Save();
    TIniFile ini(File);
    for (const auto& row : TOwner::Settings())
        if (!row.Saved) WriteSetting(ini, written, row);

    TOwner read(File);
    read.Load();
    EXPECT_EQ(read.LoadWarnings, std::vector<std::string>{});
    EXPECT_EQ(read.LoadError, "");
    for (const auto& row : TOwner::Settings()) {
        EXPECT_EQ(FieldText(read, row), FieldText(written, row)) << RowName(row.Section, row.Key);
        EXPECT_NE(FieldText(read, row), FieldText(TOwner(File), row)) << RowName(row.Section, row.Key);
    }
}

TEST_F(SettingsTableTest, EveryKeyReadsBackWhatWasWritten) {
    for (const bool low : {false, true}) {
        SCOPED_TRACE(low ? "low" : "high");
        ExpectRoundTrip<TSysOption>(File, low);
        ExpectRoundTrip<TOption>(File, low);
        std::filesystem::remove(File);
    }
}

// What the password change and the option dialog wrote into a new file before the table, and the keys
// that are only read, as a person would add them.
const std::string SysSaved =
    "[SysOption]\r\nPassword=前台 Pass=1\r\nDoorlockPortNo=9001\r\nHandPortNo=9002\r\nPolicePortNo=9003\r\n"
    "MemberPortNo=9004\r\nScanPortNo=-7\r\nWriteLog=0\r\n";
const std::string SysOnlyRead = "LogKeepDays=30\r\nMaxConnections=64\r\nRequestTimeoutSeconds=0x10\r\n";
const std::string DoorSaved =
    "[DoorlockOption]\r\nDelayMinutes=-90\r\nDelayMinutes2=45\r\nUseNativeDoorlockDb=1\r\n"
    "SaveDoorlockRecord=1\r\nAutoReadDoorCard=1\r\nPmsServer=pms.hotel.local\r\nPmsServerPort=70000\r\n"
    "PortName=COM5\r\nAppPath=D:\\门锁\\Lockdesk\r\nDoorlockType=QX-50\r\nDbType=7\r\n";
const std::string DoorOnlyRead = "Library=/opt/编码器/libICDLL.so\r\nDeviceTimeoutSeconds=5\r\n";
const std::string SecurityOnlyRead = "[Security]\r\nAllowedClients=10.0.0.0/8, 192.168.1.20\r\n";

TEST_F(SettingsTableTest, AFileOfTheFormerCodeReadsTheSameAndIsWrittenTheSame) {
    WriteFileBytes(File, Utf8ToGbk(SysSaved + SysOnlyRead + DoorSaved + DoorOnlyRead + SecurityOnlyRead));
    TSysOption sys(File);
    sys.Load();
    TOption option(File);
    option.Load();
    EXPECT_EQ(sys.LoadWarnings, std::vector<std::string>{});
    EXPECT_EQ(option.LoadWarnings, std::vector<std::string>{});
    EXPECT_EQ(sys.Password, "前台 Pass=1");
    EXPECT_TRUE(sys.VerifyPassword("前台 Pass=1"));
    EXPECT_EQ(
        std::tuple(sys.DoorlockPortNo, sys.HandPortNo, sys.PolicePortNo, sys.MemberPortNo, sys.ScanPortNo),
        std::tuple(9001, 9002, 9003, 9004, -7));
    EXPECT_FALSE(sys.WriteLog);
    EXPECT_EQ(std::pair(sys.DelayMinutes, sys.DelayMinutes2), std::pair(-90, 45));
    EXPECT_TRUE(sys.UseNativeDoorlockDb);
    EXPECT_TRUE(sys.SaveDoorlockRecord);
    EXPECT_TRUE(sys.AutoReadDoorCard);
    EXPECT_EQ(sys.PmsServer, "pms.hotel.local");
    EXPECT_EQ(sys.PmsServerPort, 70000);
    EXPECT_EQ(std::tuple(sys.LogKeepDays, sys.MaxConnections, sys.RequestTimeoutSeconds),
              std::tuple(30, 64, 16));
    EXPECT_EQ(sys.AllowedClients, "10.0.0.0/8, 192.168.1.20");
    EXPECT_EQ(option.PortName, "COM5");
    EXPECT_EQ(option.AppPath, "D:\\门锁\\Lockdesk");
    EXPECT_EQ(option.DoorlockType, "QX-50");
    EXPECT_EQ(option.DbType, 7);
    EXPECT_EQ(option.Library, "/opt/编码器/libICDLL.so");
    EXPECT_EQ(option.DeviceTimeoutSeconds, 5);

    // Into a new file the two saves write the same bytes, GBK, in the same order, as before.
    std::filesystem::remove(File);
    sys.Save();
    option.Save();
    const std::string bytes = ReadFileBytes(File);
    EXPECT_EQ(bytes, Utf8ToGbk(SysSaved + DoorSaved));
    EXPECT_NE(bytes.find("Password=\xC7\xB0\xCC\xA8 Pass=1\r\n"), std::string::npos);
}

// Each key left out of a file that sets every other key: its field gets its row's default (the value the
// constructor gives), with no warning, and every other field keeps the file's value.
template <class TOwner>
void ExpectOneDefault(const std::string& File, const TSetting<TOwner>& Missing) {
    const std::string name = RowName(Missing.Section, Missing.Key);
    TOwner read(File);
    read.Load();
    EXPECT_EQ(read.LoadWarnings, std::vector<std::string>{}) << name;
    TOwner other(File);
    for (const auto& row : TOwner::Settings()) {
        SetOtherThanDefault(other, row, false);
        if (&row != &Missing) {
            EXPECT_EQ(FieldText(read, row), FieldText(other, row)) << name << ": " << row.Key;
        }
    }
    EXPECT_EQ(FieldText(read, Missing), FieldText(TOwner(File), Missing)) << name;
    const std::string expected =
        std::visit(TOverload{
                       [](const TTextSetting<TOwner>& s) { return std::string(s.Default); },
                       [](const TIntegerSetting<TOwner>& s) { return std::to_string(s.Default); },
                       [](const TBoolSetting<TOwner>& s) { return std::string(s.Default ? "1" : "0"); },
                   },
                   Missing.Value);
    EXPECT_EQ(FieldText(read, Missing), expected) << name;
}

TEST_F(SettingsTableTest, AMissingKeyGetsItsOneDefault) {
    auto check = [this](const auto& Missing) {
        WriteAllOtherThanDefault([&](const char* Section, const char* Key) {
            return std::string(Section) == Missing.Section && std::string(Key) == Missing.Key;
        });
        ExpectOneDefault(File, Missing);
    };
    for (const auto& row : TSysOption::Settings()) check(row);
    for (const auto& row : TOption::Settings()) check(row);
}

}  // namespace
