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
//
// Rows are checked when read: a row that cannot be used (a field missing, a date that is not a real
// moment such as nan, inf or 1e300) is set aside, its line appended to the side file (SetAsideFile) and
// noted done in the spool, and never reaches the table. An earlier run's rows are read back a few at a
// time, so a spool of any size is replayed in bounded memory.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/Os.h"
#include "doorlock/IssueCardRecord.h"

class TAuditSpool {
public:
    struct TEntry {
        std::uint64_t Seq = 0;
        TIssueCardRecord Row;
        std::optional<std::int64_t> EqualRowsBefore;  // set once an insert was begun
    };

    // What a spool file holds, read without writing anything.
    struct TContents {
        std::size_t Undone = 0;    // rows that wait for the table
        std::size_t Unusable = 0;  // rows that would be set aside
    };

    // Opens (or creates, mode 0640) File, counts the rows an earlier run left undone and sets aside the
    // unusable ones. A line cut short by a crash is dropped. Throws std::runtime_error with the reason
    // when the file cannot be used.
    explicit TAuditSpool(std::filesystem::path File);
    ~TAuditSpool();
    TAuditSpool(const TAuditSpool&) = delete;
    TAuditSpool& operator=(const TAuditSpool&) = delete;

    // The next rows, at most Max, of those left undone when the file was opened, in order; each is given
    // once. Empty once all were given.
    std::vector<TEntry> NextLeftover(std::size_t Max);
    // Rows left undone at opening that NextLeftover has not given yet.
    std::size_t LeftoverPending() const { return FPending; }
    // Rows set aside at opening; SetAsideError says why when the side file could not take them (they
    // stay in the spool then, unused, and are set aside again at the next opening).
    std::size_t SetAsideCount() const { return FSetAside; }
    const std::string& SetAsideError() const { return FSetAsideError; }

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
    static TContents Inspect(const std::filesystem::path& File);
    // Where the unusable rows of File go: "audit-spool-rejected.txt" beside "audit-spool.txt".
    static std::filesystem::path SetAsideFile(const std::filesystem::path& File);
    // The lines the side file of File holds (0 when it does not exist).
    static std::size_t SetAsideLines(const std::filesystem::path& File);

    const std::filesystem::path File;

    // Sequence numbers as runs [first, last]: a spool's numbers come in long runs, so the set stays small
    // however many rows wait.
    class TSeqSet {
    public:
        void Insert(std::uint64_t Seq);
        void Erase(std::uint64_t Seq);
        bool Contains(std::uint64_t Seq) const;
        std::size_t Size() const;
        const std::map<std::uint64_t, std::uint64_t>& Runs() const { return FRuns; }

    private:
        std::map<std::uint64_t, std::uint64_t> FRuns;  // first -> last
    };

private:
    void Write(const std::string& Line, bool Flush);
    void SetAside(const TSeqSet& Unusable);

    Os::TFile FFile;
    std::uint64_t FNextSeq = 1;
    TSeqSet FUndone;                               // left undone at opening, not yet given
    std::map<std::uint64_t, std::int64_t> FBegun;  // their Begin notes
    std::ifstream FReader;                         // through the text as it was at opening
    std::uint64_t FReadTo = 0;                     // bytes of the text as it was at opening
    std::uint64_t FReadAt = 0;
    std::size_t FPending = 0;
    std::size_t FSetAside = 0;
    std::string FSetAsideError;
};
