#pragma once
// [LockLink] of Option.ini: the lock-record link to the PMS beside the XML listener. Without the section
// there is no record link. Read once at start; never written. Immutable after Load, so that any thread may
// read it then.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/SettingsTable.h"
#include "doorlock/RoomLayout.h"
#include "link/RemoteEncoder.h"
#include "wire/LockRecord.h"

class TLockLinkOption {
public:
    enum class TMode { Listen, Connect };

    explicit TLockLinkOption(std::string FileName);  // reads nothing; every field holds its default

    // Reads the section; fills the parsed values below, Problems, LoadWarnings and LoadError.
    void Load();

    // The section holds at least one of its keys: the record link is wanted.
    bool Present() const { return FPresent; }
    // Wanted, and every value can be used: the link may start.
    bool Usable() const { return FPresent && Problems.empty() && LoadError.empty(); }

    // The keys as read; each holds the key of its name (defaults and ranges: its row in Settings()).
    std::string FileName;
    std::string ModeText;          // listen | connect; no default
    std::int32_t Port{};           // listen: the port keybridge listens on (0: one the system picks)
    std::string PmsAddress;        // connect: HOST:PORT of the PMS's interface
    std::string CodePageText;      // GBK | UTF-8
    std::int32_t AnswerSeconds{};  // how long a key request waits for its encoder's turn before BY
    std::int32_t AliveSeconds{};   // how long the link may be idle before keybridge checks it with LS
    std::string RoomLayoutText;
    std::string Building;          // the building code of patterns without B
    std::string CheckOutTimeText;  // HH:MM, when a key request has no DT

    // What the texts say, valid when Usable().
    TMode Mode = TMode::Listen;
    std::optional<TEncoderHostAddress> Pms;  // connect only
    TCodePage CodePage = TCodePage::Gbk;
    TRoomLayout RoomLayout;
    int CheckOutTime = 12 * 60;  // minutes after midnight

    // Values that keep the link from starting, one line each for a person (console, log, window).
    std::vector<std::string> Problems;
    // Integers that Load found unusable, each with the default it used instead.
    std::vector<std::string> LoadWarnings;
    // Why Option.ini could not be read (TIniFile::ReadProblem); empty when it could.
    std::string LoadError;

    static constexpr std::int32_t DefaultPort = 8887;
    static constexpr std::int32_t MaxAnswerSeconds = 3600;

    static std::span<const TSetting<TLockLinkOption>> Settings();

private:
    bool FPresent = false;
};
