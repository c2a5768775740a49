#pragma once
// The audit rows on their way to the record store, kept in an append-only file of the home folder so that
// none is lost while the store cannot take them, nor by a crash. A row goes into the file (flushed to
// disk) right after its card write; before the store inserts it, the file notes how many equal rows the
// table held; after the insert, that it is done. So after a crash a row whose insert may or may not have
// been committed is decided by counting, and no row is written twice.
//
// Lines, fields separated by '|' (with '\', '|', CR and LF escaped as \\, \|, \r, \n):
//   R|seq|RegisterId|CardNo|RoomNo|CardType|LastCheckInTime|CheckInTime|CheckOutTime|IsCopy|GuestName|OpratingTime
//   B|seq|equal rows in the table before the insert
//   D|seq
// Date-times are the shared days-since-1899 value, written exactly. Not thread-safe: the record store
// serialises its use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/DateTime.h"

// One row of T_IssueCardRecord, in the order of its columns.
struct TIssueCardRecord {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    std::int32_t CardType = 1;
    TDateTime LastCheckInTime = 0;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    TDateTime OpratingTime = 0;
    bool operator==(const TIssueCardRecord&) const = default;
};

class TAuditSpool {
public:
    struct TEntry {
        std::uint64_t Seq = 0;
        TIssueCardRecord Row;
        std::optional<std::int64_t> EqualRowsBefore;  // set once an insert was begun
    };

    // Opens (or creates, mode 0640) File and reads the rows an earlier run left undone. A line cut short
    // by a crash is dropped. Throws std::runtime_error with the reason when the file cannot be used.
    explicit TAuditSpool(std::filesystem::path File);
    ~TAuditSpool();
    TAuditSpool(const TAuditSpool&) = delete;
    TAuditSpool& operator=(const TAuditSpool&) = delete;

    // The rows left undone when the file was opened, in order.
    const std::vector<TEntry>& Leftover() const { return FLeftover; }

    // Appends Row and flushes it to disk; returns its number. Throws std::runtime_error on failure.
    std::uint64_t Append(const TIssueCardRecord& Row);
    // Notes, flushed to disk, that the insert of Seq begins while the table holds Count equal rows.
    void Begin(std::uint64_t Seq, std::int64_t Count);
    // Notes that Seq is in the store.
    void Done(std::uint64_t Seq);
    // Empties the file; only while no row is undone.
    void Clear();

    // The rows a spool file holds undone, without opening it for writing (for --check).
    static std::size_t CountUndone(const std::filesystem::path& File);

    const std::filesystem::path File;

private:
    void Write(const std::string& Line, bool Flush);

    int FFd = -1;
    std::uint64_t FNextSeq = 1;
    std::vector<TEntry> FLeftover;
};
