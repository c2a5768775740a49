#pragma once
// [SysOption] settings, the host's part of [DoorlockOption] and [Security]. Loaded once at start-up;
// afterwards only the main thread writes (Password), and the fields that connection threads read never
// change.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/SettingsTable.h"

class TSysOption {
public:
    explicit TSysOption(std::string FileName);  // reads nothing; every field holds its default

    void Load();
    // Writes the fourteen keys of the settings below, not those read only at start (after PmsServerPort),
    // in the order of Settings(); raises std::runtime_error "Unable to write to <path>", or the refusal of
    // TIniFile::WriteRefusal when Load could not read the file or the file cannot be read now.
    void Save();

    // Text as entered, already trimmed by the caller. A stored "$argon2id$" digest is verified; any other
    // stored value is a plain password compared exactly.
    bool VerifyPassword(const std::string& Text) const;
    // Puts a salted Argon2id digest of the text into Password; the caller saves.
    void SetPassword(const std::string& Text);

    // Each field but FileName holds the key of its name; section, default and range: its row in Settings().
    std::int32_t DoorlockPortNo{};
    std::int32_t HandPortNo{};
    bool UseNativeDoorlockDb{};
    bool SaveDoorlockRecord{};
    std::int32_t PolicePortNo{};
    std::int32_t MemberPortNo{};
    std::int32_t ScanPortNo{};
    std::string FileName;
    std::string Password;  // by default the deployment's (KEYBRIDGE_DEFAULT_ADMIN_PASSWORD)
    std::int32_t DelayMinutes{};
    std::int32_t DelayMinutes2{};
    bool WriteLog{};
    bool AutoReadDoorCard{};
    std::string PmsServer;
    std::int32_t PmsServerPort{};
    // Read by Load, never written by Save:
    std::int32_t LogKeepDays{};            // days of daily logs kept; 0 keeps all
    std::int32_t MaxConnections{};         // connections served at once
    std::int32_t RequestTimeoutSeconds{};  // a begun request must arrive whole within this
    std::string AllowedClients;            // [Security]: the peers the listener serves; empty: every peer

    // Not a key of Option.ini: the port that keybridge --port gives every listener instead of its kind's
    // setting (0: one the system chooses). Set by main before the listener starts.
    std::optional<std::int32_t> ListenPort;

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

    // Every key of the class, in the order Load reads them and Save writes the Saved ones.
    static std::span<const TSetting<TSysOption>> Settings();
};
