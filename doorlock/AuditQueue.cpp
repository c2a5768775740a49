#include "doorlock/AuditQueue.h"

#include <algorithm>
#include <exception>

#include "base/PathText.h"
#include "host/WriteLog.h"

namespace {

// How many of an earlier run's rows are in memory at a time.
constexpr std::size_t ReplayBatch = 256;

}  // namespace

TAuditQueue::TAuditQueue(std::optional<std::filesystem::path> SpoolFile, TLog Log)
    : FSpoolFile(std::move(SpoolFile)), FLog(std::move(Log)) {
    std::error_code ec;
    if (!FSpoolFile || !std::filesystem::exists(*FSpoolFile, ec)) return;
    const TLock spoolLock(FSpoolMutex);
    try {
        FSpool.emplace(*FSpoolFile);
        if (!FSpool->SetAsideError().empty())
            WriteLog("无法使用的发卡记录无法移出暂存文件: " + FSpool->SetAsideError());
        else if (FSpool->SetAsideCount() > 0)
            WriteLog(std::to_string(FSpool->SetAsideCount()) + " 条无法使用的发卡记录已移到 " +
                     PathToUtf8(TAuditSpool::SetAsideFile(*FSpoolFile)));
        LoadLeftover();
    } catch (const std::exception& e) {  // rows then wait in memory only
        WriteLog(e.what());
    }
}

void TAuditQueue::LoadLeftover() {
    std::size_t room = 0;
    {
        const TLock lock(FMutex);
        FReplayPending = FSpool ? FSpool->LeftoverPending() : 0;
        if (FRows.size() >= ReplayBatch || FReplayPending == 0) return;
        room = ReplayBatch - FRows.size();
    }
    // Read without the queue's lock; rows are only added under the spool's, which is held.
    std::vector<TAuditSpool::TEntry> entries = FSpool->NextLeftover(room);
    const TLock lock(FMutex);
    for (TAuditSpool::TEntry& entry : entries) {
        TWaitingRow& row = FRows.emplace_back();
        row.Seq = entry.Seq;
        row.Row = std::move(entry.Row);
        row.EqualRowsBefore = entry.EqualRowsBefore;
        *row.FirstOutcome = std::string();  // nobody waits for these
    }
    FReplayPending = FSpool->LeftoverPending();
}

TAuditQueue::TTicket TAuditQueue::Add(const TIssueCardRecord& Row) {
    TWaitingRow row;
    row.Row = Row;
    std::string failure;
    TTicket ticket = row.FirstOutcome;
    {
        const TLock spoolLock(FSpoolMutex);
        if (FSpoolFile) {
            try {
                if (!FSpool) FSpool.emplace(*FSpoolFile);
                row.Seq = FSpool->Append(row.Row);
            } catch (const std::exception& e) {  // the row waits in memory only
                failure = e.what();
            }
        }
        // Queued under the spool's lock too, so that the spool is never emptied between the two.
        const TLock lock(FMutex);
        FRows.push_back(std::move(row));
        FChanged.notify_all();
    }
    if (!failure.empty()) WriteLog(failure);
    return ticket;
}

std::optional<std::string> TAuditQueue::AwaitFirstAttempt(const TTicket& Ticket,
                                                          std::chrono::milliseconds Timeout) const {
    TLock lock(FMutex);
    if (!FChanged.wait_for(lock, Timeout, [&]() REQUIRES(FMutex) { return Ticket->has_value(); }))
        return std::nullopt;
    return **Ticket;
}

bool TAuditQueue::WaitEmpty(std::chrono::milliseconds Timeout) const {
    TLock lock(FMutex);
    return FChanged.wait_for(lock, Timeout, [this]() REQUIRES(FMutex) { return !WaitingLocked(); });
}

bool TAuditQueue::Waiting() const {
    const TLock lock(FMutex);
    return WaitingLocked();
}

std::optional<TAuditQueue::TAttempt> TAuditQueue::Next() {
    {
        const TLock spoolLock(FSpoolMutex);
        LoadLeftover();
    }
    const TLock lock(FMutex);
    if (FRows.empty()) return std::nullopt;
    // A row whose caller waits goes first, so that replaying an earlier run's rows never holds up a
    // request; else the oldest. An equal row whose insert was begun goes before it, so that its count
    // sees no other equal row go in meanwhile.
    std::size_t next = 0;
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].FirstOutcome->has_value()) continue;
        next = i;
        break;
    }
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        if (i != next && FRows[i].EqualRowsBefore && FRows[i].Row == FRows[next].Row) {
            next = i;
            break;
        }
    }
    const TWaitingRow& row = FRows[next];
    return TAttempt{next, row.Seq, row.Row, row.EqualRowsBefore};
}

template <class TAction>
bool TAuditQueue::SpoolNote(TAction Action, std::vector<std::string>& Failures) {
    if (!FSpool) return false;
    try {
        Action();
    } catch (const std::exception& e) {
        if (!FSpoolFailing) Failures.push_back(e.what());
        FSpoolFailing = true;
        return false;
    }
    FSpoolFailing = false;
    return true;
}

void TAuditQueue::WriteOwedNotes(std::vector<std::string>& Failures) {
    while (!FOwedDone.empty() &&
           SpoolNote([&]() REQUIRES(FSpoolMutex) { FSpool->Done(FOwedDone.back()); }, Failures))
        FOwedDone.pop_back();
}

void TAuditQueue::LogAll(const std::vector<std::string>& Lines) const {
    for (const std::string& line : Lines) FLog(line);
}

void TAuditQueue::NoteBegin(const TAttempt& Attempt, std::int64_t Count) {
    if (Attempt.Seq == 0) return;
    std::vector<std::string> failures;
    {
        const TLock spoolLock(FSpoolMutex);
        SpoolNote([&]() REQUIRES(FSpoolMutex) { FSpool->Begin(Attempt.Seq, Count); }, failures);
    }
    LogAll(failures);
}

bool TAuditQueue::Finish(const TAttempt& Attempt, const std::string& Error,
                         std::optional<std::int64_t> Begun) {
    std::vector<std::string> lines;
    bool callerWaits = false;
    if (Error.empty()) {
        const TLock spoolLock(FSpoolMutex);
        bool recovered = false, waiting = false;
        {
            const TLock lock(FMutex);
            *FRows[Attempt.Index].FirstOutcome = Error;
            FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(Attempt.Index));
            recovered = FRowsFailing;
            FRowsFailing = false;
            FChanged.notify_all();
        }
        if (Attempt.Seq != 0) FOwedDone.push_back(Attempt.Seq);
        WriteOwedNotes(lines);
        {
            const TLock lock(FMutex);
            waiting = WaitingLocked();
        }
        // Nothing can be added meanwhile: rows are added under the spool's lock, which is held.
        if (!waiting && FOwedDone.empty()) SpoolNote([&]() REQUIRES(FSpoolMutex) { FSpool->Clear(); }, lines);
        if (recovered)
            lines.push_back(std::string("记录库又可以写入了") +
                            (waiting ? "，正在补写等待的发卡记录" : "，等待的发卡记录已全部补写"));
    } else {
        const TLock lock(FMutex);
        TWaitingRow& stored = FRows[Attempt.Index];
        const bool awaited = !stored.FirstOutcome->has_value();  // a caller waits for this attempt
        stored.EqualRowsBefore = Begun;
        if (awaited) {
            // The database fails: callers waiting for other rows need not wait either.
            for (TWaitingRow& waiting : FRows)
                if (!waiting.FirstOutcome->has_value()) *waiting.FirstOutcome = Error;
        }
        // A row whose caller waits still gets its own attempt at once: an earlier run's row may fail for
        // a reason of its own.
        callerWaits = std::any_of(FRows.begin(), FRows.end(),
                                  [](const TWaitingRow& Row) { return !Row.FirstOutcome->has_value(); });
        // A caller logs the failure it waited for; without one, the first failure of a spell is logged.
        if (!awaited && !FRowsFailing) lines.push_back(Error);
        FRowsFailing = true;
        FChanged.notify_all();
    }
    LogAll(lines);
    return callerWaits;
}

TAuditQueue::TLeft TAuditQueue::Close() {
    std::vector<std::string> failures;
    TLeft left;
    {
        const TLock spoolLock(FSpoolMutex);
        const TLock lock(FMutex);
        // Rows in memory only get a last chance at the spool.
        if (FSpoolFile &&
            std::any_of(FRows.begin(), FRows.end(), [](const TWaitingRow& Row) { return Row.Seq == 0; })) {
            try {
                if (!FSpool) FSpool.emplace(*FSpoolFile);
                for (TWaitingRow& row : FRows)
                    if (row.Seq == 0) row.Seq = FSpool->Append(row.Row);
            } catch (const std::exception&) {  // counted as lost below
            }
        }
        if (FSpool) WriteOwedNotes(failures);
        left.Spooled = FReplayPending;
        for (const TWaitingRow& row : FRows) ++(row.Seq == 0 ? left.Lost : left.Spooled);
        left.Owed = FOwedDone.size();
        left.SpoolFile = FSpool ? PathToUtf8(FSpool->File) : std::string();
    }
    LogAll(failures);
    return left;
}
