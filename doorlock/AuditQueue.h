#pragma once
// The audit rows on their way into T_IssueCardRecord. Each row goes first to the spool file (when the
// queue has one and it takes the row), then waits here until the record store's thread has written it.
// An earlier run's rows come back from the spool a batch at a time.
//
// The spool file is written by a thread of the queue's own, so a disk that stalls holds no caller and no
// store work for longer than the spool wait: a row that the spool has not taken by then waits in memory,
// and so does a row that the spool refuses. While the spool is behind (a wait ran out and it has not
// caught up), rows that wait in memory go to the table without it; rows in the spool wait for it, since
// the note that guards an insert against a second one after a crash needs the spool. Rows in memory only
// are counted where a person sees them (the live problem "audit-rows-in-memory", standard error, the log):
// they are gone if the process ends before they are written.
//
// Thread-safe. Adding rows, waiting for them and closing may happen on any thread; Next, NoteBegin and
// Finish are the writer's (the store's thread), one attempt at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "doorlock/IssueCardRecord.h"

struct TAuditWaits {
    // How long a caller waits for the spool to take its row, and the writer for its note, at most; not at
    // all while the spool is behind.
    std::chrono::milliseconds Spool{250};
    // How long Close waits for the spool to take what is left.
    std::chrono::milliseconds Close{3000};
};

class TAuditQueue {
public:
    using TLog = std::function<void(const std::string&)>;
    // Set once the first attempt on its row has ended: empty when the row went in, else the reason.
    using TTicket = std::shared_ptr<const std::optional<std::string>>;

    using TWaits = TAuditWaits;

    // Rows wait in SpoolFile (none: in memory only, which is no problem then). A spool left by an earlier
    // run is opened now and its first rows loaded; what it sets aside, or why it cannot be opened, goes to
    // the log. Log is how the queue logs later, WakeWriter how it tells the writer that rows can be
    // attempted; the spool's thread calls both, until Close.
    TAuditQueue(std::optional<std::filesystem::path> SpoolFile, TLog Log, std::function<void()> WakeWriter,
                TWaits Waits = {});
    // The spool's thread ends; one that a disk holds is left to end alone.
    ~TAuditQueue();
    TAuditQueue(const TAuditQueue&) = delete;
    TAuditQueue& operator=(const TAuditQueue&) = delete;

    // Queues Row and waits until the spool has flushed it, at most the spool wait.
    TTicket Add(const TIssueCardRecord& Row);
    // The end of the first attempt on the ticket's row, or nothing when Timeout passes first.
    std::optional<std::string> AwaitFirstAttempt(const TTicket& Ticket,
                                                 std::chrono::milliseconds Timeout) const;
    // Whether the ticket's row is in the table or the spool: false while it waits in memory only.
    bool Kept(const TTicket& Ticket) const;
    // Waits until no row waits, at most Timeout; true when none waits.
    bool WaitEmpty(std::chrono::milliseconds Timeout) const;
    // Whether a row waits, in memory or in the spool.
    bool Waiting() const;
    // Waits until the spool's thread has done what was asked of it so far, at most Timeout; true when so.
    bool WaitSpooled(std::chrono::milliseconds Timeout) const;

    // The row to attempt next, copied; nothing when none can be attempted now.
    struct TAttempt {
        std::size_t Index = 0;  // in the queue; only the writer removes rows, so it holds until Finish
        std::uint64_t Seq = 0;  // in the spool; 0 when the row is in memory only
        TIssueCardRecord Row;
        std::optional<std::int64_t> EqualRowsBefore;  // set once an insert was begun
    };
    std::optional<TAttempt> Next();
    // Notes in the spool, flushed, that the insert of the attempt's row begins while the table holds Count
    // equal rows; waits for that at most the spool wait. Best effort: a spool that cannot take it never
    // keeps the row from the table.
    void NoteBegin(const TAttempt& Attempt, std::int64_t Count);
    // The attempt has ended: Error empty when the row is in the table; else the row waits on, with Begun
    // as its count of equal rows. True when a caller waits for a row's first attempt still (the next
    // attempt should come at once).
    bool Finish(const TAttempt& Attempt, const std::string& Error, std::optional<std::int64_t> Begun);

    // What is left once the writer has stopped (or hangs): rows in memory only get a last chance at the
    // spool, notes owed to it are written, for at most the close wait. The queue calls Log and WakeWriter
    // no more.
    struct TLeft {
        std::size_t Lost = 0;     // in memory only: gone with the process
        std::size_t Unsure = 0;   // their spool write did not end in time: in the spool only if it ends
        std::size_t Spooled = 0;  // in the spool for the next start
        std::size_t Owed = 0;     // in the table, but the spool could not note it
        std::string SpoolFile;
    };
    TLeft Close();

    struct TState;

private:
    std::shared_ptr<TState> FState;  // shared with the spool's thread, which a frozen disk may hold past us
    std::thread FThread;
};
