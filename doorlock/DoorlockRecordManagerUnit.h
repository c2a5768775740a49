#pragma once
// The card issue record store: room check-in times (T_Room) and an audit row per card write
// (T_IssueCardRecord). One process-wide object, usable from any thread. Every database call runs on the
// store's own thread (a timed worker), one at a time, and no caller waits longer than the store's limits:
// a database that hangs or is locked makes the operation fail (logged as its message text) and the caller
// goes on. Operations never throw.
//
// Audit rows are never lost while the machine lives: each goes first to the spool file (when the store
// has one; when it cannot take the row in time, the row waits in memory, and the window and the console
// say how many do) and then into the table, as soon as the database takes it, at the latest after the
// next start; no row is written twice. A row whose caller waits goes before an earlier run's rows. Rows
// still unwritten when the store is freed are said on standard output and error. The rows on their way
// are an audit queue (doorlock/AuditQueue.h), whose spool has a thread of its own: no store caller waits
// for a disk flush longer than the spool wait.
//
// On a request thread (host/RequestContext) the request's operations share one statement limit: once one
// has run out of it, the rest fail at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/DateTime.h"
#include "doorlock/AuditSpool.h"
#include "doorlock/CardRecords.h"
#include "doorlock/StoreConnection.h"

namespace soci {
class session;
}
class TTimedWorker;

// The store's own waits, settable so that a test need not sleep through them.
struct TStoreTimings {
    // How soon the store's thread tries again to write waiting audit rows after a failure.
    std::chrono::milliseconds RowRetryInterval{2000};
    // How long a card write waits for the spool to take its audit row, at most: the log's wait for an
    // entry, so that a disk that stalls holds an answer no longer than the log does. The row waits in
    // memory meanwhile.
    std::chrono::milliseconds SpoolWait{250};
    // How long the store's end waits for the spool to take the rows left.
    std::chrono::milliseconds SpoolCloseWait{3000};
};

// The card-issue path reaches it through TCardRecords (doorlock/CardRecords.h).
class TDoorlockRecordManager final : public TCardRecords {
public:
    // Audit rows wait in SpoolFile (none: in memory only); opens nothing.
    explicit TDoorlockRecordManager(std::optional<std::filesystem::path> SpoolFile = std::nullopt,
                                    const TStoreTimings& Timings = {});
    // Rows the database has not taken stay in the spool file for the next start.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // SOCI connection string of the SQLite file at Path. Opening it fails when the file is missing;
    // CreateTables makes the file. (doorlock/StoreConnection.h)
    static std::string SqliteConnectionString(const std::filesystem::path& Path);
    // ConnectionString with the limits applied: for PostgreSQL connect_timeout (unless it names one) and
    // TCP keepalives; for SQLite a busy timeout (unless it names one). (doorlock/StoreConnection.h)
    static std::string WithLimits(const std::string& ConnectionString, const TStoreLimits& Limits);

    // Connects and runs one cheap statement on each table, waiting at most the connect limit; throws
    // std::runtime_error with a message fit for the log (never the connection string's secrets). The string
    // is kept: later operations connect again when needed, and rows left in the spool by an earlier run are
    // written once connected.
    void Open(const std::string& ConnectionString, const TStoreLimits& Limits = {});
    // Creates T_Room and T_IssueCardRecord; throws std::runtime_error when they exist or on any error.
    static void CreateTables(const std::string& ConnectionString);

    // The stored LastCheckInTime of the room, or 0 for no row, a null value or an error.
    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
    // Updates every row of the room; adds the room through AddRoom when no row was affected.
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    // Inserts the room and logs "新建房间" + RoomNo after the insert succeeded.
    void AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    // Spools the row, then waits (within the statement limit) for the table to take it; when it does
    // not, the reason is logged and the row waits for the database. QueueIssueCardRecord and then
    // AwaitIssueCardRecord, in one.
    void AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                            const std::string& RoomNo, std::int32_t CardType, TDateTime LastCheckInTime,
                            TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                            const std::string& GuestName, TDateTime OpratingTime);

    // The row on its way: flushed to the spool (when there is one) and queued for the table, before the
    // call returns; so a crash right after a card write loses at most that one row.
    TRecordTicket QueueIssueCardRecord(const TIssueCardRecord& Row) override;
    // Waits within the statement limit for the first attempt on the ticket's row; logs when the row did not
    // reach the table (it waits for the database then).
    void AwaitIssueCardRecord(const TRecordTicket& Ticket) override;

    // Waits until every audit row is in the table, at most Timeout; true when none waits.
    bool WaitForRows(std::chrono::milliseconds Timeout) const;
    // Whether the last operation or audit row that the store ran on the database succeeded (false before
    // any has run). Any thread.
    bool Working() const;

    // The backend ("sqlite3", "postgresql", ...) and where it is (file or host and database), never a
    // secret: for status lines. (doorlock/StoreConnection.h)
    static std::string Describe(const std::string& ConnectionString);
    // Message (a database's or libpq's text) without the secrets of ConnectionString: its passwords in
    // keyword form (password=...) and in a URI's user info (user:password@host), also percent-decoded,
    // and every quoted piece of the string (libpq quotes the parts it cannot parse).
    // (doorlock/StoreErrors.h)
    static std::string Scrub(std::string Message, const std::string& ConnectionString);

    struct TImpl;
    // An operation as the store's thread runs it, with its session and the way it may log.
    using TStoreBody =
        std::function<void(soci::session&, const std::function<void(const std::string&)>& Log)>;

private:
    bool Submit(TStoreBody Body);

    std::shared_ptr<TImpl> FImpl;           // shared with the store's thread, which may outlive a hung call
    std::unique_ptr<TTimedWorker> FWorker;  // the store's thread: operations first, then the audit rows
};
