#include "doorlock/AuditQueue.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include "base/PathText.h"
#include "base/ThreadRules.h"
#include "doorlock/AuditSpool.h"
#include "host/LogFileUnit.h"
#include "host/StatusReport.h"
#include "host/WriteLog.h"

namespace {

// How many of an earlier run's rows are in memory at a time.
constexpr std::size_t ReplayBatch = 256;

const std::string InMemoryProblem = "audit-rows-in-memory";

}  // namespace

// What the callers, the writer and the spool's thread share. The spool file is the spool's thread's alone
// once it runs.
struct TAuditQueue::TState {
    // Who works on a row now: the spool's thread writes it to the spool, or the writer to the table.
    enum class TClaim { None, Spool, Writer };
    struct TRow {
        std::uint64_t Id = 0;
        std::uint64_t Seq = 0;      // in the spool; 0 while it is not
        bool SpoolPending = false;  // the spool has yet to take it
        TClaim Claim = TClaim::None;
        TIssueCardRecord Row;
        std::optional<std::int64_t> EqualRowsBefore;
        std::shared_ptr<std::optional<std::string>> FirstOutcome =
            std::make_shared<std::optional<std::string>>();
    };

    // What to say once the mutex is let go: lines for the log, and warnings for standard error too.
    struct TSaid {
        std::vector<std::string> Log;
        std::vector<std::string> Warnings;
    };

    TState(std::optional<std::filesystem::path> SpoolFile, TLog Log, std::function<void()> WakeWriter,
           TWaits Waits)
        : SpoolFile(std::move(SpoolFile)),
          Waits(Waits),
          Log(std::move(Log)),
          WakeWriter(std::move(WakeWriter)) {}

    void Run();

    TRow* Find(std::uint64_t Id) REQUIRES(Mutex) {
        const auto row = std::find_if(Rows.begin(), Rows.end(), [Id](const TRow& R) { return R.Id == Id; });
        return row == Rows.end() ? nullptr : &*row;
    }
    const TRow* Find(const TTicket& Ticket) const REQUIRES(Mutex) {
        const auto row = std::find_if(Rows.begin(), Rows.end(),
                                      [&](const TRow& R) { return R.FirstOutcome.get() == Ticket.get(); });
        return row == Rows.end() ? nullptr : &*row;
    }
    bool WaitingLocked() const REQUIRES(Mutex) { return !Rows.empty() || ReplayPending > 0; }
    // Rows the writer may take now. One that the spool has yet to take goes only while the spool is behind;
    // one in the spool waits while it is, since its insert needs the spool's note first.
    bool Takeable(const TRow& Row) const REQUIRES(Mutex) {
        if (Row.Claim != TClaim::None) return false;
        if (Row.SpoolPending) return Behind;
        return Row.Seq == 0 || !Behind;
    }

    bool AppendWanted() const REQUIRES(Mutex) {
        return std::any_of(Rows.begin(), Rows.end(),
                           [](const TRow& R) { return R.SpoolPending && R.Claim == TClaim::None; });
    }
    bool ReplayWanted() const REQUIRES(Mutex) {
        return SpoolOpen && !Closing && ReplayPending > 0 && Rows.size() < ReplayBatch;
    }
    // Nothing in the spool waits any more: it may be emptied.
    bool ClearWanted() const REQUIRES(Mutex) {
        return SpoolOpen && Dirty && !NotesFailed && ReplayPending == 0 && DoneNotes.empty() &&
               BeginNotes.empty() && std::none_of(Rows.begin(), Rows.end(), [](const TRow& R) {
                   return R.Seq != 0 || R.SpoolPending;
               });
    }
    bool HasWork() const REQUIRES(Mutex) {
        return AppendWanted() || !BeginNotes.empty() || (!DoneNotes.empty() && !NotesFailed) ||
               ReplayWanted() || ClearWanted();
    }
    bool Idle() const REQUIRES(Mutex) { return Ended || (!Busy && !HasWork()); }

    // Queues an earlier run's rows, read from the spool.
    void AddLeftover(std::vector<TAuditSpool::TEntry> Entries) REQUIRES(Mutex) {
        for (TAuditSpool::TEntry& entry : Entries) {
            TRow& row = Rows.emplace_back();
            row.Id = ++LastId;
            row.Seq = entry.Seq;
            row.Row = std::move(entry.Row);
            row.EqualRowsBefore = entry.EqualRowsBefore;
            *row.FirstOutcome = std::string();  // nobody waits for these
        }
        ReplayPending = Spool->LeftoverPending();
    }
    // One piece of the spool's work, the disk's part without the mutex.
    void DoWork(TSaid& Said, bool& Wake) REQUIRES(Mutex);
    // A spool operation ended with Failure (empty: it worked); the first failure of a spell is logged.
    void Noted(const std::string& Failure, TSaid& Said) REQUIRES(Mutex) {
        if (Failure.empty()) {
            SpoolFailing = false;
            NotesFailed = false;  // the disk takes writes again: owed notes may go
            return;
        }
        if (!SpoolFailing) Said.Log.push_back(Failure);
        SpoolFailing = true;
    }

    // Rows in memory only, that a person should know of: those the spool refused, and those it has not
    // taken while it is behind.
    std::size_t InMemory() const REQUIRES(Mutex) {
        if (!SpoolFile || Closed) return 0;
        const bool behind = Behind;
        return static_cast<std::size_t>(std::count_if(Rows.begin(), Rows.end(), [behind](const TRow& R) {
            return R.Seq == 0 && (!R.SpoolPending || behind);
        }));
    }
    // Brings the live problem up to date, and says when a spell of rows in memory begins and ends.
    void Show(TSaid& Said) REQUIRES(Mutex) {
        const std::size_t now = InMemory();
        if (now == ShownInMemory) return;
        SetLiveProblem(InMemoryProblem, now == 0 ? std::string()
                                                 : std::to_string(now) + " 条发卡记录只在内存中（暂存文件 " +
                                                       PathToUtf8(*SpoolFile) +
                                                       " 无法写入），写入记录库之前程序退出就会丢失");
        if (ShownInMemory == 0) {
            Said.Warnings.push_back("发卡记录暂存文件 " + PathToUtf8(*SpoolFile) +
                                    " 无法写入或写入太慢，发卡记录暂时只在内存中等待写入记录库");
        } else if (now == 0) {
            Said.Log.push_back("内存中等待的发卡记录都已暂存或写入记录库");
        }
        ShownInMemory = now;
    }
    // The wait for the spool ran out: it is behind until it has caught up.
    void FallBehind(TSaid& Said) REQUIRES(Mutex) {
        Behind = true;
        Changed.notify_all();
        Show(Said);
    }

    // Logs and warns; wakes the writer when asked. Without the mutex; nothing once the queue has closed.
    void Say(const TSaid& Said, bool Wake = false) {
        for (const std::string& line : Said.Warnings)
            std::cerr << "keybridge: 警告: " << TLogFile::Defanged(line) << std::endl;
        const TLock lock(CallMutex);
        if (Gone) return;
        for (const std::string& line : Said.Warnings) Log(line);
        for (const std::string& line : Said.Log) Log(line);
        if (Wake) WakeWriter();
    }

    const std::optional<std::filesystem::path> SpoolFile;
    const TWaits Waits;

    mutable TMutex Mutex;
    // Callers and the writer: a row or a note was taken by the spool, an attempt ended, the spool is idle.
    mutable TCondition Changed;
    TCondition Work;                          // the spool's thread: work came, or the end
    std::deque<TRow> Rows GUARDED_BY(Mutex);  // live rows, and a batch of an earlier run's
    std::uint64_t LastId GUARDED_BY(Mutex) = 0;
    std::size_t ReplayPending GUARDED_BY(Mutex) = 0;  // an earlier run's rows still in the spool only
    bool RowsFailing GUARDED_BY(Mutex) = false;       // the last attempt failed
    // Begin notes to write, for the writer that waits for its ticket; done notes owed to the spool.
    std::vector<std::pair<std::uint64_t, std::int64_t>> BeginNotes GUARDED_BY(Mutex);
    std::uint64_t BeginsQueued GUARDED_BY(Mutex) = 0;
    std::uint64_t BeginsDone GUARDED_BY(Mutex) = 0;
    std::vector<std::uint64_t> DoneNotes GUARDED_BY(Mutex);
    bool NotesFailed GUARDED_BY(Mutex) =
        false;                                 // done notes or a clear failed: not again until a write works
    bool SpoolOpen GUARDED_BY(Mutex) = false;  // Spool holds the file
    bool Dirty GUARDED_BY(Mutex) = false;      // the file may hold lines that a clear would remove
    bool SpoolFailing GUARDED_BY(Mutex) = false;  // the last spool operation failed
    bool Busy GUARDED_BY(Mutex) = false;          // the spool's thread is at the disk
    bool Behind GUARDED_BY(Mutex) = false;        // a wait for the spool ran out, and it has not caught up
    std::size_t ShownInMemory GUARDED_BY(Mutex) = 0;
    bool Closing GUARDED_BY(Mutex) = false;   // Close gives what is left its last chance
    bool Closed GUARDED_BY(Mutex) = false;    // Close has counted what is left
    bool Stopping GUARDED_BY(Mutex) = false;  // the spool's thread ends once it has no work
    bool GivenUp GUARDED_BY(Mutex) = false;   // the owner went without it: it ends after the work in hand
    bool Ended GUARDED_BY(Mutex) = false;

    // The spool's thread's own once it runs; the constructor's before.
    std::optional<TAuditSpool> Spool;

    // Log and WakeWriter belong to the owner: called under CallMutex, never once it is gone.
    TMutex CallMutex;
    const TLog Log;
    const std::function<void()> WakeWriter;
    bool Gone GUARDED_BY(CallMutex) = false;
};

void TAuditQueue::TState::Run() {
    TLock lock(Mutex);
    for (;;) {
        Work.wait(Mutex, [this]() REQUIRES(Mutex) { return GivenUp || Stopping || HasWork(); });
        if (GivenUp || !HasWork()) break;
        TSaid said;
        bool wake = false;
        Busy = true;
        DoWork(said, wake);
        if (!HasWork()) Behind = false;  // caught up
        Show(said);
        Changed.notify_all();  // callers wait for their rows, not for what is said about them
        {
            const TUnlock unlock(Mutex);
            Say(said, wake);
        }
        Busy = false;  // idle once it is said, so that Close's wait sees the last of it logged
        Changed.notify_all();
    }
    Ended = true;
    Changed.notify_all();
}

void TAuditQueue::TState::DoWork(TSaid& Said, bool& Wake) {
    std::string failure;
    // A row for the spool: callers wait for it.
    if (const auto row =
            std::find_if(Rows.begin(), Rows.end(),
                         [](const TRow& R) { return R.SpoolPending && R.Claim == TClaim::None; });
        row != Rows.end()) {
        row->Claim = TClaim::Spool;
        const std::uint64_t id = row->Id;
        const TIssueCardRecord copy = row->Row;
        std::uint64_t seq = 0;
        bool opened = false;
        {
            const TUnlock unlock(Mutex);
            try {
                if (!Spool) {
                    Spool.emplace(*SpoolFile);
                    opened = true;
                }
                seq = Spool->Append(copy);
            } catch (const std::exception& e) {  // the row waits in memory only
                failure = e.what();
            }
        }
        if (opened) {
            SpoolOpen = true;
            ReplayPending = Spool->LeftoverPending();
        }
        TRow& mine = *Find(id);  // claimed: nobody else removes it
        mine.Claim = TClaim::None;
        mine.SpoolPending = false;
        mine.Seq = seq;
        if (seq != 0) Dirty = true;
        Noted(failure, Said);
        Wake = true;
        return;
    }
    // The writer may wait for its begin note.
    if (!BeginNotes.empty()) {
        const auto notes = std::exchange(BeginNotes, {});
        {
            const TUnlock unlock(Mutex);
            try {
                for (const auto& [seq, count] : notes)
                    if (Spool) Spool->Begin(seq, count);
            } catch (const std::exception& e) {  // best effort: the insert goes on
                failure = e.what();
            }
        }
        BeginsDone += notes.size();
        Dirty = true;
        Noted(failure, Said);
        return;
    }
    if (!DoneNotes.empty() && !NotesFailed) {
        const auto notes = std::exchange(DoneNotes, {});
        std::size_t written = 0;
        {
            const TUnlock unlock(Mutex);
            try {
                for (; written < notes.size(); ++written)
                    if (Spool) Spool->Done(notes[written]);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        DoneNotes.insert(DoneNotes.end(), notes.begin() + static_cast<std::ptrdiff_t>(written), notes.end());
        if (!failure.empty()) NotesFailed = true;
        Noted(failure, Said);
        return;
    }
    if (ReplayWanted()) {
        const std::size_t room = ReplayBatch - Rows.size();
        std::vector<TAuditSpool::TEntry> entries;
        {
            const TUnlock unlock(Mutex);
            entries = Spool->NextLeftover(room);
        }
        AddLeftover(std::move(entries));
        Wake = true;
        return;
    }
    if (ClearWanted()) {
        {
            const TUnlock unlock(Mutex);
            try {
                Spool->Clear();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        if (failure.empty())
            Dirty = false;
        else
            NotesFailed = true;
        Noted(failure, Said);
    }
}

TAuditQueue::TAuditQueue(std::optional<std::filesystem::path> SpoolFile, TLog Log,
                         std::function<void()> WakeWriter, TWaits Waits)
    : FState(std::make_shared<TState>(std::move(SpoolFile), std::move(Log), std::move(WakeWriter), Waits)) {
    TState& s = *FState;
    std::error_code ec;
    if (s.SpoolFile && std::filesystem::exists(*s.SpoolFile, ec)) {
        try {
            s.Spool.emplace(*s.SpoolFile);
            if (!s.Spool->SetAsideError().empty())
                WriteLog("无法使用的发卡记录无法移出暂存文件: " + s.Spool->SetAsideError());
            else if (s.Spool->SetAsideCount() > 0)
                WriteLog(std::to_string(s.Spool->SetAsideCount()) + " 条无法使用的发卡记录已移到 " +
                         PathToUtf8(TAuditSpool::SetAsideFile(*s.SpoolFile)));
            std::vector<TAuditSpool::TEntry> first = s.Spool->NextLeftover(ReplayBatch);
            const TLock lock(s.Mutex);
            s.SpoolOpen = true;
            s.Dirty = true;
            s.AddLeftover(std::move(first));
        } catch (const std::exception& e) {  // rows then wait in memory until it can be opened
            WriteLog(e.what());
        }
    }
    FThread = std::thread([state = FState] { state->Run(); });
}

TAuditQueue::~TAuditQueue() {
    TState& s = *FState;
    bool ended = false;
    {
        const TLock lock(s.Mutex);
        s.Stopping = true;
        s.Work.notify_all();
        // Close has waited already.
        ended = s.Changed.wait_for(s.Mutex, s.Closed ? std::chrono::milliseconds(0) : s.Waits.Close,
                                   [&s]() REQUIRES(s.Mutex) { return s.Ended; });
        if (!ended) {
            s.GivenUp = true;
            s.Work.notify_all();
        }
    }
    {
        const TLock lock(s.CallMutex);
        s.Gone = true;
    }
    if (ended)
        FThread.join();
    else
        FThread.detach();  // the disk holds it; it keeps its share of the state
}

TAuditQueue::TTicket TAuditQueue::Add(const TIssueCardRecord& Row) {
    TState& s = *FState;
    TState::TSaid said;
    TTicket ticket;
    {
        const TLock lock(s.Mutex);
        TState::TRow& row = s.Rows.emplace_back();
        row.Id = ++s.LastId;
        row.Row = Row;
        row.SpoolPending = s.SpoolFile.has_value();
        ticket = row.FirstOutcome;
        if (row.SpoolPending) {
            const std::uint64_t id = row.Id;
            s.Work.notify_one();
            const auto spooled = [&s, id]() REQUIRES(s.Mutex) {
                const TState::TRow* mine = s.Find(id);
                return s.Behind || mine == nullptr || !mine->SpoolPending;
            };
            if (!s.Behind && !s.Changed.wait_for(s.Mutex, s.Waits.Spool, spooled)) s.FallBehind(said);
            s.Show(said);
        }
    }
    s.Say(said);
    return ticket;
}

std::optional<std::string> TAuditQueue::AwaitFirstAttempt(const TTicket& Ticket,
                                                          std::chrono::milliseconds Timeout) const {
    TState& s = *FState;
    const TLock lock(s.Mutex);
    if (!s.Changed.wait_for(s.Mutex, Timeout, [&]() REQUIRES(s.Mutex) { return Ticket->has_value(); }))
        return std::nullopt;
    return **Ticket;
}

bool TAuditQueue::Kept(const TTicket& Ticket) const {
    TState& s = *FState;
    const TLock lock(s.Mutex);
    const TState::TRow* row = s.Find(Ticket);
    return row == nullptr || row->Seq != 0;
}

bool TAuditQueue::WaitEmpty(std::chrono::milliseconds Timeout) const {
    TState& s = *FState;
    const TLock lock(s.Mutex);
    return s.Changed.wait_for(s.Mutex, Timeout, [&s]() REQUIRES(s.Mutex) { return !s.WaitingLocked(); });
}

bool TAuditQueue::Waiting() const {
    TState& s = *FState;
    const TLock lock(s.Mutex);
    return s.WaitingLocked();
}

bool TAuditQueue::WaitSpooled(std::chrono::milliseconds Timeout) const {
    TState& s = *FState;
    const TLock lock(s.Mutex);
    return s.Changed.wait_for(s.Mutex, Timeout, [&s]() REQUIRES(s.Mutex) { return s.Idle(); });
}

std::optional<TAuditQueue::TAttempt> TAuditQueue::Next() {
    TState& s = *FState;
    const TLock lock(s.Mutex);
    // A row whose caller waits goes first, so that replaying an earlier run's rows never holds up a
    // request; else the oldest. An equal row whose insert was begun goes before it, so that its count
    // sees no other equal row go in meanwhile.
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < s.Rows.size(); ++i) {
        if (!s.Takeable(s.Rows[i])) continue;
        if (!next) next = i;
        if (!s.Rows[i].FirstOutcome->has_value()) {
            next = i;
            break;
        }
    }
    if (!next) return std::nullopt;
    for (std::size_t i = 0; i < s.Rows.size(); ++i) {
        if (i != *next && s.Takeable(s.Rows[i]) && s.Rows[i].EqualRowsBefore &&
            s.Rows[i].Row == s.Rows[*next].Row) {
            next = i;
            break;
        }
    }
    TState::TRow& row = s.Rows[*next];
    row.Claim = TState::TClaim::Writer;
    return TAttempt{*next, row.Seq, row.Row, row.EqualRowsBefore};
}

void TAuditQueue::NoteBegin(const TAttempt& Attempt, std::int64_t Count) {
    if (Attempt.Seq == 0) return;
    TState& s = *FState;
    TState::TSaid said;
    {
        const TLock lock(s.Mutex);
        s.BeginNotes.emplace_back(Attempt.Seq, Count);
        const std::uint64_t ticket = ++s.BeginsQueued;
        s.Work.notify_one();
        if (!s.Behind && !s.Changed.wait_for(s.Mutex, s.Waits.Spool, [&s, ticket]() REQUIRES(s.Mutex) {
                return s.BeginsDone >= ticket || s.Behind;
            }))
            s.FallBehind(said);
    }
    s.Say(said);
}

bool TAuditQueue::Finish(const TAttempt& Attempt, const std::string& Error,
                         std::optional<std::int64_t> Begun) {
    TState& s = *FState;
    TState::TSaid said;
    bool callerWaits = false;
    {
        const TLock lock(s.Mutex);
        TState::TRow& row = s.Rows[Attempt.Index];
        row.Claim = TState::TClaim::None;
        if (Error.empty()) {
            *row.FirstOutcome = Error;
            if (row.Seq != 0) {
                s.DoneNotes.push_back(row.Seq);
                s.NotesFailed = false;
            }
            s.Rows.erase(s.Rows.begin() + static_cast<std::ptrdiff_t>(Attempt.Index));
            if (std::exchange(s.RowsFailing, false))
                said.Log.push_back(std::string("记录库又可以写入了") + (s.WaitingLocked()
                                                                            ? "，正在补写等待的发卡记录"
                                                                            : "，等待的发卡记录已全部补写"));
        } else {
            const bool awaited = !row.FirstOutcome->has_value();  // a caller waits for this attempt
            row.EqualRowsBefore = Begun;
            if (awaited) {
                // The database fails: callers waiting for other rows need not wait either.
                for (TState::TRow& waiting : s.Rows)
                    if (!waiting.FirstOutcome->has_value()) *waiting.FirstOutcome = Error;
            }
            // A row whose caller waits still gets its own attempt at once: an earlier run's row may fail for
            // a reason of its own.
            callerWaits = std::any_of(s.Rows.begin(), s.Rows.end(),
                                      [](const TState::TRow& R) { return !R.FirstOutcome->has_value(); });
            // A caller logs the failure it waited for; without one, the first failure of a spell is logged.
            if (!awaited && !s.RowsFailing) said.Log.push_back(Error);
            s.RowsFailing = true;
        }
        s.Show(said);
        s.Changed.notify_all();
        s.Work.notify_one();
    }
    s.Say(said);
    return callerWaits;
}

TAuditQueue::TLeft TAuditQueue::Close() {
    TState& s = *FState;
    TLeft left;
    {
        const TLock lock(s.Mutex);
        s.Closing = true;
        // Rows in memory only get a last chance at the spool, owed notes another one.
        if (s.SpoolFile) {
            for (TState::TRow& row : s.Rows)
                if (row.Seq == 0 && row.Claim == TState::TClaim::None) row.SpoolPending = true;
        }
        s.NotesFailed = false;
        s.Work.notify_all();
        s.Changed.wait_for(s.Mutex, s.Waits.Close, [&s]() REQUIRES(s.Mutex) { return s.Idle(); });
        left.Spooled = s.ReplayPending;
        for (const TState::TRow& row : s.Rows)
            ++(row.Seq != 0 ? left.Spooled : row.SpoolPending ? left.Unsure : left.Lost);
        left.Owed = s.DoneNotes.size();
        left.SpoolFile = s.SpoolFile ? PathToUtf8(*s.SpoolFile) : std::string();
        s.Closed = true;
        s.Stopping = true;
        s.Work.notify_all();
        s.ShownInMemory = 0;  // what is left is said by the owner now
    }
    if (s.SpoolFile) SetLiveProblem(InMemoryProblem, "");
    const TLock lock(s.CallMutex);
    s.Gone = true;
    return left;
}
