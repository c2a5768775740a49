#pragma once
// The audit rows on their way into T_IssueCardRecord. Each row goes first to the spool file (when the
// queue has one and it takes the row; else the row waits in memory), then waits here until the record
// store's thread has written it. An earlier run's rows come back from the spool a batch at a time.
//
// Thread-safe. Two locks: the spool's own, held across its disk writes and flushes, and the queue's,
// held only for moments and never across a disk write; so a caller that waits for its row, and the
// store's other work, never wait for a flush. The spool's lock is taken before the queue's, never after.
// Adding rows, waiting for them and closing may happen on any thread; Next, NoteBegin and Finish are the
// writer's (the store's thread), one attempt at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ThreadRules.h"
#include "doorlock/AuditSpool.h"

class TAuditQueue {
public:
    using TLog = std::function<void(const std::string&)>;
    // Set once the first attempt on its row has ended: empty when the row went in, else the reason.
    using TTicket = std::shared_ptr<const std::optional<std::string>>;

    // Rows wait in SpoolFile (none: in memory only). A spool left by an earlier run is opened now and its
    // first rows loaded; what it sets aside, or why it cannot be opened, goes to the log. Log is how the
    // queue logs later (from the writer's thread, or while closing).
    TAuditQueue(std::optional<std::filesystem::path> SpoolFile, TLog Log);
    TAuditQueue(const TAuditQueue&) = delete;
    TAuditQueue& operator=(const TAuditQueue&) = delete;

    // Flushes Row to the spool (when there is one) and queues it, before it returns.
    TTicket Add(const TIssueCardRecord& Row);
    // The end of the first attempt on the ticket's row, or nothing when Timeout passes first.
    std::optional<std::string> AwaitFirstAttempt(const TTicket& Ticket,
                                                 std::chrono::milliseconds Timeout) const;
    // Waits until no row waits, at most Timeout; true when none waits.
    bool WaitEmpty(std::chrono::milliseconds Timeout) const;
    // Whether a row waits, in memory or in the spool.
    bool Waiting() const;

    // The row to attempt next, copied; nothing when none waits.
    struct TAttempt {
        std::size_t Index = 0;  // in the queue; only the writer removes rows, so it holds until Finish
        std::uint64_t Seq = 0;  // in the spool; 0 when the row is in memory only
        TIssueCardRecord Row;
        std::optional<std::int64_t> EqualRowsBefore;  // set once an insert was begun
    };
    std::optional<TAttempt> Next();
    // Notes in the spool, flushed, that the insert of the attempt's row begins while the table holds Count
    // equal rows. Best effort: a spool that cannot take it never keeps the row from the table.
    void NoteBegin(const TAttempt& Attempt, std::int64_t Count);
    // The attempt has ended: Error empty when the row is in the table; else the row waits on, with Begun
    // as its count of equal rows. True when a caller waits for a row's first attempt still (the next
    // attempt should come at once).
    bool Finish(const TAttempt& Attempt, const std::string& Error, std::optional<std::int64_t> Begun);

    // What is left once the writer has stopped (or hangs): rows in memory only get a last chance at the
    // spool, notes owed to it are written.
    struct TLeft {
        std::size_t Lost = 0;     // in memory only: gone with the process
        std::size_t Spooled = 0;  // in the spool for the next start
        std::size_t Owed = 0;     // in the table, but the spool could not note it
        std::string SpoolFile;
    };
    TLeft Close();

private:
    struct TWaitingRow {
        std::uint64_t Seq = 0;
        TIssueCardRecord Row;
        std::optional<std::int64_t> EqualRowsBefore;
        std::shared_ptr<std::optional<std::string>> FirstOutcome =
            std::make_shared<std::optional<std::string>>();
    };

    bool WaitingLocked() const REQUIRES(FMutex) { return !FRows.empty() || FReplayPending > 0; }
    // Action on the spool, its failure kept in Failures (logged once per spell of failures); false when
    // it failed or there is no spool.
    template <class TAction>
    bool SpoolNote(TAction Action, std::vector<std::string>& Failures) REQUIRES(FSpoolMutex);
    void WriteOwedNotes(std::vector<std::string>& Failures) REQUIRES(FSpoolMutex);
    // Tops the rows in memory up from an earlier run's.
    void LoadLeftover() REQUIRES(FSpoolMutex);
    void LogAll(const std::vector<std::string>& Lines) const;

    const std::optional<std::filesystem::path> FSpoolFile;
    const TLog FLog;

    TMutex FSpoolMutex ACQUIRED_BEFORE(FMutex);
    std::optional<TAuditSpool> FSpool GUARDED_BY(FSpoolMutex);     // opened when a row has to wait
    std::vector<std::uint64_t> FOwedDone GUARDED_BY(FSpoolMutex);  // rows in the table not yet noted done
    bool FSpoolFailing GUARDED_BY(FSpoolMutex) = false;            // the last spool note failed

    // Also guards what each row's FirstOutcome points to.
    mutable TMutex FMutex;
    mutable std::condition_variable_any FChanged;
    std::deque<TWaitingRow> FRows GUARDED_BY(FMutex);   // live rows, and a batch of an earlier run's
    std::size_t FReplayPending GUARDED_BY(FMutex) = 0;  // an earlier run's rows still in the spool only
    bool FRowsFailing GUARDED_BY(FMutex) = false;       // the last attempt failed
};
