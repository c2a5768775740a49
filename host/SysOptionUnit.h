#pragma once
// [SysOption] settings and the host's part of [DoorlockOption]. Loaded once at start-up; afterwards only
// the main thread writes (Password), and the fields that connection threads read never change.

#include <cstdint>
#include <string>
#include <vector>

class TSysOption {
public:
    explicit TSysOption(std::string FileName);  // reads nothing

    void Load();
    // Writes the fourteen keys of the settings below, not those read only at start (after PmsServerPort);
    // raises std::runtime_error "Unable to write to <path>", or the refusal of TIniFile::WriteRefusal
    // when Load could not read the file or the file cannot be read now.
    void Save();

    // Text as entered, already trimmed by the caller. A stored "$argon2id$" digest is verified; any other
    // stored value is a plain password compared exactly.
    bool VerifyPassword(const std::string& Text) const;
    // Puts a salted Argon2id digest of the text into Password; the caller saves.
    void SetPassword(const std::string& Text);

    std::int32_t DoorlockPortNo = 8886;
    std::int32_t HandPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    std::int32_t PolicePortNo = 8885;
    std::int32_t MemberPortNo = 8883;
    std::int32_t ScanPortNo = 8881;
    std::string FileName;
    std::string Password = KEYBRIDGE_DEFAULT_ADMIN_PASSWORD;
    std::int32_t DelayMinutes = 0;
    std::int32_t DelayMinutes2 = 0;
    bool WriteLog = true;
    bool AutoReadDoorCard = false;
    std::string PmsServer = "127.0.0.1";
    std::int32_t PmsServerPort = 9873;
    // Read by Load, never written by Save:
    std::int32_t LogKeepDays = 0;             // days of daily logs kept; 0 keeps all
    std::int32_t MaxConnections = 256;        // connections served at once
    std::int32_t RequestTimeoutSeconds = 30;  // a begun request must arrive whole within this

    // The keys that Load found unusable (not an integer, or outside the ranges below), each with the
    // default it used instead.
    std::vector<std::string> LoadWarnings;
    // Why Load could not read Option.ini (TIniFile::ReadProblem); empty when it could or there is none.
    std::string LoadError;

    // The ranges that Load accepts; ScanPortNo and PmsServerPort, which nothing uses, are kept as read.
    static constexpr std::int32_t MaxPort = 65535;
    static constexpr std::int32_t MaxDelayMinutes = 366 * 1440;  // a year either way
    static constexpr std::int32_t MaxLogKeepDays = 36500;
    static constexpr std::int32_t MaxMaxConnections = 10000;
    static constexpr std::int32_t MaxTimeoutSeconds = 3600;
};
