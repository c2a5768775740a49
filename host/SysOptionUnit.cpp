#include "host/SysOptionUnit.h"

#include <sodium.h>

#include <stdexcept>

#include "base/IniFile.h"

namespace {

const std::string Sys = "SysOption";
const std::string Door = "DoorlockOption";
const std::string DigestPrefix = "$argon2id$";

void InitSodium() {
    if (sodium_init() < 0) throw std::runtime_error("The password library could not be initialised");
}

}  // namespace

TSysOption::TSysOption(std::string FileName) : FileName(std::move(FileName)) {}

void TSysOption::Load() {
    const TIniFile ini(FileName);
    Password = ini.ReadString(Sys, "Password", KEYBRIDGE_DEFAULT_ADMIN_PASSWORD);
    DoorlockPortNo = ini.ReadInteger(Sys, "DoorlockPortNo", 8886, 1, MaxPort);
    HandPortNo = ini.ReadInteger(Sys, "HandPortNo", 8886, 1, MaxPort);
    PolicePortNo = ini.ReadInteger(Sys, "PolicePortNo", 8885, 1, MaxPort);
    MemberPortNo = ini.ReadInteger(Sys, "MemberPortNo", 8883, 1, MaxPort);
    ScanPortNo = ini.ReadInteger(Sys, "ScanPortNo", 8881);
    WriteLog = ini.ReadBool(Sys, "WriteLog", true);
    DelayMinutes = ini.ReadInteger(Door, "DelayMinutes", 0, -MaxDelayMinutes, MaxDelayMinutes);
    DelayMinutes2 = ini.ReadInteger(Door, "DelayMinutes2", 0, -MaxDelayMinutes, MaxDelayMinutes);
    UseNativeDoorlockDb = ini.ReadBool(Door, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.ReadBool(Door, "SaveDoorlockRecord", false);
    AutoReadDoorCard = ini.ReadBool(Door, "AutoReadDoorCard", false);
    PmsServer = ini.ReadString(Door, "PmsServer", "127.0.0.1");
    PmsServerPort = ini.ReadInteger(Door, "PmsServerPort", 9873);
    LogKeepDays = ini.ReadInteger(Sys, "LogKeepDays", 0, 0, MaxLogKeepDays);
    MaxConnections = ini.ReadInteger(Sys, "MaxConnections", 256, 1, MaxMaxConnections);
    RequestTimeoutSeconds = ini.ReadInteger(Sys, "RequestTimeoutSeconds", 30, 1, MaxTimeoutSeconds);
    LoadWarnings = ini.Warnings();
    LoadError = ini.ReadProblem();
}

void TSysOption::Save() {
    // The fields hold defaults, not what the file holds: writing them would replace the settings.
    if (!LoadError.empty()) throw std::runtime_error(TIniFile::WriteRefusal(LoadError));
    TIniFile ini(FileName);
    ini.WriteString(Sys, "Password", Password);
    ini.WriteInteger(Sys, "DoorlockPortNo", DoorlockPortNo);
    ini.WriteInteger(Sys, "HandPortNo", HandPortNo);
    ini.WriteInteger(Sys, "PolicePortNo", PolicePortNo);
    ini.WriteInteger(Sys, "MemberPortNo", MemberPortNo);
    ini.WriteInteger(Sys, "ScanPortNo", ScanPortNo);
    ini.WriteBool(Sys, "WriteLog", WriteLog);
    ini.WriteInteger(Door, "DelayMinutes", DelayMinutes);
    ini.WriteInteger(Door, "DelayMinutes2", DelayMinutes2);
    ini.WriteBool(Door, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.WriteBool(Door, "SaveDoorlockRecord", SaveDoorlockRecord);
    ini.WriteBool(Door, "AutoReadDoorCard", AutoReadDoorCard);
    ini.WriteString(Door, "PmsServer", PmsServer);
    ini.WriteInteger(Door, "PmsServerPort", PmsServerPort);
}

bool TSysOption::VerifyPassword(const std::string& Text) const {
    if (Password.rfind(DigestPrefix, 0) != 0) return Text == Password;
    InitSodium();
    return crypto_pwhash_str_verify(Password.c_str(), Text.data(), Text.size()) == 0;
}

void TSysOption::SetPassword(const std::string& Text) {
    InitSodium();
    char digest[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(digest, Text.data(), Text.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Not enough memory to protect the password");
    Password = digest;
}
