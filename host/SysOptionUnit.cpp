#include "host/SysOptionUnit.h"

#include <sodium.h>

#include <stdexcept>

#include "base/IniFile.h"
#include "base/PathText.h"
#include "base/ThreadRules.h"

namespace {

// The start of the strings that libsodium makes for Argon2id; it tells a digest from a plain
// password.
const std::string DigestPrefix = "$argon2id$";

void InitSodium() {
    if (sodium_init() < 0) throw std::runtime_error("密码库无法初始化");
}

using TText = TTextSetting<TSysOption>;
using TInteger = TIntegerSetting<TSysOption>;
using TBool = TBoolSetting<TSysOption>;
constexpr const char* Sys = "SysOption";
constexpr const char* Door = "DoorlockOption";
// Keeps a row out of Save. In the integer rows the default comes first, then the lowest and
// highest accepted values where there are limits: DoorlockPortNo accepts 1 to 65535, so 70000 in
// the file gives a warning and the default 8886.
constexpr bool ReadOnly = false;

// Every key of TSysOption with its one default and its range.
constexpr TSetting<TSysOption> Rows[] = {
    {Sys, "Password", TText{&TSysOption::Password, KEYBRIDGE_DEFAULT_ADMIN_PASSWORD}},
    {Sys, "DoorlockPortNo", TInteger{&TSysOption::DoorlockPortNo, 8886, 1, TSysOption::MaxPort}},
    {Sys, "HandPortNo", TInteger{&TSysOption::HandPortNo, 8886, 1, TSysOption::MaxPort}},
    {Sys, "PolicePortNo", TInteger{&TSysOption::PolicePortNo, 8885, 1, TSysOption::MaxPort}},
    {Sys, "MemberPortNo", TInteger{&TSysOption::MemberPortNo, 8883, 1, TSysOption::MaxPort}},
    {Sys, "ScanPortNo", TInteger{&TSysOption::ScanPortNo, 8881}},
    {Sys, "WriteLog", TBool{&TSysOption::WriteLog, true}},
    {Door, "DelayMinutes",
     TInteger{&TSysOption::DelayMinutes, 0, -TSysOption::MaxDelayMinutes, TSysOption::MaxDelayMinutes}},
    {Door, "DelayMinutes2",
     TInteger{&TSysOption::DelayMinutes2, 0, -TSysOption::MaxDelayMinutes, TSysOption::MaxDelayMinutes}},
    {Door, "UseNativeDoorlockDb", TBool{&TSysOption::UseNativeDoorlockDb, false}},
    {Door, "SaveDoorlockRecord", TBool{&TSysOption::SaveDoorlockRecord, false}},
    {Door, "AutoReadDoorCard", TBool{&TSysOption::AutoReadDoorCard, false}},
    {Door, "PmsServer", TText{&TSysOption::PmsServer, "127.0.0.1"}},
    {Door, "PmsServerPort", TInteger{&TSysOption::PmsServerPort, 9873}},
    {Sys, "LogKeepDays", TInteger{&TSysOption::LogKeepDays, 0, 0, TSysOption::MaxLogKeepDays}, ReadOnly},
    {Sys, "MaxConnections", TInteger{&TSysOption::MaxConnections, 256, 1, TSysOption::MaxMaxConnections},
     ReadOnly},
    {Sys, "RequestTimeoutSeconds",
     TInteger{&TSysOption::RequestTimeoutSeconds, 30, 1, TSysOption::MaxTimeoutSeconds}, ReadOnly},
    {"Security", "AllowedClients", TText{&TSysOption::AllowedClients, ""}, ReadOnly},
};

}  // namespace

std::span<const TSetting<TSysOption>> TSysOption::Settings() {
    return Rows;
}

TSysOption::TSysOption(std::string FileName) : FileName(std::move(FileName)) {
    SetSettingDefaults(*this, Settings());
}

void TSysOption::Load() {
    const TIniFile ini(PathFromUtf8(FileName));
    ReadSettings(ini, *this, Settings());
    LoadWarnings = ini.Warnings();
    LoadError = ini.ReadProblem();
}

void TSysOption::Save() {
    AssertMainThread();
    // The fields hold defaults, not what the file holds: writing them would replace the settings.
    if (!LoadError.empty()) throw std::runtime_error(TIniFile::WriteRefusal(LoadError));
    TIniFile ini(PathFromUtf8(FileName));
    WriteSettings(ini, *this, Settings());
}

bool TSysOption::VerifyPassword(const std::string& Text) const {
    // Searching backwards from position 0 can match only at the very start, so this is a plain
    // prefix test.
    if (Password.rfind(DigestPrefix, 0) != 0) return Text == Password;
    InitSodium();
    // The salt and the cost limits are read from the digest itself, so digests made with other
    // limits still verify. The result is 0 only for a match; a malformed digest counts as a wrong
    // password.
    return crypto_pwhash_str_verify(Password.c_str(), Text.data(), Text.size()) == 0;
}

void TSysOption::SetPassword(const std::string& Text) {
    AssertMainThread();
    InitSodium();
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(digest, Text.data(), Text.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("内存不足，无法保护密码");
    Password = digest;
}
