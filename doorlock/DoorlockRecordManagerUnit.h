#pragma once
// The card issue record store: room check-in times (T_Room) and an audit row per card write
// (T_IssueCardRecord). One process-wide object; every operation runs under the store's own lock, so it
// may be called from any thread. An operation that finds the connection closed or broken opens it again
// once before it runs. Operations never throw: failures are logged as their message text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/DateTime.h"

class TDoorlockRecordManager {
public:
    TDoorlockRecordManager();  // opens nothing
    ~TDoorlockRecordManager();

    // SOCI connection string of the SQLite file at Path. Opening it fails when the file is missing;
    // CreateTables makes the file.
    static std::string SqliteConnectionString(const std::filesystem::path& Path);

    // Opens the connection; throws std::runtime_error with a message fit for the log (never the
    // connection string's secrets). The string is kept, so later operations can reconnect.
    void Open(const std::string& ConnectionString);
    // Creates T_Room and T_IssueCardRecord; throws std::runtime_error when they exist or on any error.
    static void CreateTables(const std::string& ConnectionString);

    // The stored LastCheckInTime of the room, or 0 for no row, a null value or an error.
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    // Updates every row of the room; adds the room through AddRoom when no row was affected.
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    // Inserts the room and logs "新建房间" + RoomNo after the insert succeeded.
    void AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
    void AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                            const std::string& RoomNo, std::int32_t CardType, TDateTime LastCheckInTime,
                            TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                            const std::string& GuestName, TDateTime OpratingTime);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
