#include "base/LogWriter.h"

#include <deque>
#include <iostream>
#include <utility>
#include <vector>

#include "base/DateTime.h"
#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/StrUtils.h"
#include "base/TextCodec.h"
#include "base/ThreadRules.h"

namespace {

// The ticket of an entry lost at once: there is nothing to wait for.
constexpr std::uint64_t NoTicket = 0;

// How often the name is looked at to see whether an operator moved or deleted the file.
constexpr auto NameCheckInterval = std::chrono::milliseconds(250);

TMutex SinkMutex;
std::function<void(const std::string&)> TroubleSink GUARDED_BY(SinkMutex);

void ReportTrouble(const std::string& Program, const std::string& Message) {
    const std::string text = TLogWriter::Defanged(Message);
    const TLock lock(SinkMutex);
    if (TroubleSink)
        TroubleSink(text);
    else
        std::cerr << Program << ": " << text << std::endl;
}

// "dddd-dd-dd" at the start of Line: how every entry begins.
bool StartsLikeAnEntry(std::string_view Line) {
    static constexpr std::string_view Shape = "dddd-dd-dd";
    if (Line.size() < Shape.size()) return false;
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        if (Shape[i] == 'd' ? !IsDigit(Line[i]) : Line[i] != Shape[i]) return false;
    }
    return true;
}

// An entry's bytes, stamped now, and the day of its stamp ("yyyymmdd").
struct TEntry {
    std::string Bytes;
    std::string Day;
};

TEntry Entry(const std::string& Text, TDateTime Moment) {
    const std::string stamp = FormatDateTime("yyyy-mm-dd hh:nn:ss ", Moment);
    return {Utf8ToGbk(stamp + TLogWriter::Defanged(Text) + "\r\n"),
            stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2)};
}

std::string LostEntriesText(std::size_t Lost) {
    return "有 " + std::to_string(Lost) + " 条日志未能写入";
}

}  // namespace

// What the callers and the writer thread share. The file's fields belong to the writer thread alone.
struct TLogWriter::TState {
    struct TItem {
        TEntry Entry;
        std::size_t LostBefore = 0;  // entries that found the queue full just before this one
    };
    // A batch's bytes for one file.
    struct TSegment {
        std::string Day;
        std::string Bytes;
        std::size_t Entries = 0;  // of the queue
        std::size_t Counted = 0;  // lost entries whose count it holds
    };

    TState(TFileName FileName, std::string Program, TLogLimits Limits, std::function<TDateTime()> Clock)
        : FileName(std::move(FileName)),
          Program(std::move(Program)),
          Limits(Limits),
          Clock(std::move(Clock)) {}

    void Run();
    // The batch's bytes, file by file, with the counts of lost entries where those would have been.
    // Uncounted: lost entries whose count goes before the batch.
    std::vector<TSegment> Segments(const std::deque<TItem>& Batch, std::size_t Uncounted) const;
    std::error_code Append(const std::filesystem::path& Name, const std::string& Bytes);
    // Entries not written: the queue, the batch in the writer's hands, and those lost and not yet logged.
    std::size_t Unwritten() const REQUIRES(Mutex) {
        return Queue.size() + InHand + LostInHand + Dropped + Lost;
    }
    // Waits at most StopWait for Finished; then the entries not written are given up and their number is
    // said on standard error.
    void FinishLocked(const std::function<bool()>& Finished) REQUIRES(Mutex);
    void AwaitEntry(std::uint64_t Ticket) REQUIRES(Mutex);

    const TFileName FileName;
    const std::string Program;
    const TLogLimits Limits;
    const std::function<TDateTime()> Clock;

    TMutex Mutex;
    TCondition Wake;     // the writer: an entry, a stop
    TCondition Written;  // callers: a batch was written or lost, the writer ended
    std::deque<TItem> Queue GUARDED_BY(Mutex);
    std::size_t QueueBytes GUARDED_BY(Mutex) = 0;
    std::string LastDay GUARDED_BY(Mutex);       // of the last entry queued, for the lines about the file
    std::uint64_t Queued GUARDED_BY(Mutex) = 0;  // entries ever queued
    std::uint64_t Done GUARDED_BY(Mutex) = 0;    // of them, written or lost
    // Entries that found the queue full, not yet attached to a queued one.
    std::size_t Dropped GUARDED_BY(Mutex) = 0;
    std::size_t Lost GUARDED_BY(Mutex) = 0;  // entries lost and not yet counted in the log
    // The writer is writing a batch: InHand entries, and lines counting LostInHand lost ones.
    bool Writing GUARDED_BY(Mutex) = false;
    std::size_t InHand GUARDED_BY(Mutex) = 0;
    std::size_t LostInHand GUARDED_BY(Mutex) = 0;
    // A caller's wait ran out; nobody waits until the queue is empty.
    bool Behind GUARDED_BY(Mutex) = false;
    bool LossReported GUARDED_BY(Mutex) = false;  // the trouble sink was told that entries are being lost
    bool Stopping GUARDED_BY(Mutex) = false;      // the writer ends once the queue is empty
    bool Ended GUARDED_BY(Mutex) = false;         // the writer has ended and closed the file
    // The owner went without the writer; it ends without another word.
    bool GivenUp GUARDED_BY(Mutex) = false;

    // The writer thread's own.
    Os::TFile File;
    std::filesystem::path OpenName;  // File's
    std::chrono::steady_clock::time_point NextNameCheck{};
    bool Failing = false;  // the last write failed
};

std::vector<TLogWriter::TState::TSegment> TLogWriter::TState::Segments(const std::deque<TItem>& Batch,
                                                                       std::size_t Uncounted) const {
    std::vector<TSegment> segments;
    const auto segmentOf = [&](const std::string& Day) -> TSegment& {
        if (segments.empty() || segments.back().Day != Day) segments.push_back({Day, {}, 0, 0});
        return segments.back();
    };
    const auto countLost = [&](TSegment& Segment) {
        if (Uncounted == 0) return;
        Segment.Bytes += Entry(LostEntriesText(Uncounted), Clock()).Bytes;
        Segment.Counted += std::exchange(Uncounted, 0);
    };
    for (const TItem& item : Batch) {
        TSegment& segment = segmentOf(item.Entry.Day);
        Uncounted += item.LostBefore;
        countLost(segment);
        segment.Bytes += item.Entry.Bytes;
        ++segment.Entries;
    }
    if (Uncounted >
        0) {  // the last entries found the queue full: their count goes where they would have been
        TEntry count = Entry(LostEntriesText(Uncounted), Clock());
        TSegment& segment = segments.empty() ? segmentOf(count.Day) : segments.back();
        segment.Bytes += count.Bytes;
        segment.Counted += Uncounted;
    }
    return segments;
}

// The writer takes every entry queued by then as one batch and appends it in one write per file: under
// load a single write serves many callers, and the entries of a batch go in whole or not at all, in their
// order. A count of entries lost before one goes where they would have been.
void TLogWriter::TState::Run() {
    TLock lock(Mutex);
    for (;;) {
        Wake.wait(Mutex,
                  [this]() REQUIRES(Mutex) { return GivenUp || Stopping || !Queue.empty() || Dropped > 0; });
        if (GivenUp) break;
        if (Queue.empty() && Dropped == 0) break;  // stopping, and nothing is left
        std::deque<TItem> batch;
        batch.swap(Queue);
        QueueBytes = 0;
        if (batch.empty()) {  // the last entries found the queue full: their count is all there is to write
            Lost += Dropped;
            Dropped = 0;
        }
        const std::size_t lost = std::exchange(Lost, 0);
        Writing = true;
        InHand = batch.size();
        LostInHand = lost;
        for (const TItem& item : batch) LostInHand += item.LostBefore;
        lock.unlock();

        const std::vector<TSegment> segments = Segments(batch, lost);
        batch.clear();
        std::error_code error;
        std::filesystem::path failedName;
        std::size_t lostAgain = 0;  // entries and counted ones of the segments that failed
        for (const TSegment& segment : segments) {
            const std::filesystem::path name = FileName(segment.Day);
            if (const std::error_code failed = Append(name, segment.Bytes)) {
                if (!error) {
                    error = failed;
                    failedName = name;
                }
                lostAgain += segment.Entries + segment.Counted;
            }
        }
        const bool wasFailing = Failing;
        Failing = static_cast<bool>(error);

        lock.lock();
        Lost += lostAgain;  // the count goes with the next batch that can be written
        std::string report;
        if (error && !wasFailing) {
            report = "日志文件 " + PathToUtf8(failedName) + " 无法写入: " + ErrorText(error);
            LossReported = true;
        } else if (LossReported && !Failing && Lost == 0 && Dropped == 0) {
            report = "日志文件 " + PathToUtf8(OpenName) + " 又可以写入了";
            if (LostInHand > 0) report += "（" + std::to_string(LostInHand) + " 条日志未能写入）";
            LossReported = false;
        }
        if (!report.empty() && !GivenUp) {  // reported before the entries count as done
            lock.unlock();
            ReportTrouble(Program, report);
            lock.lock();
        }
        Writing = false;
        Done += InHand;
        InHand = 0;
        LostInHand = 0;
        if (Done == Queued) Behind = false;
        Written.notify_all();
        if (GivenUp) break;
    }
    File.Close();
    Ended = true;
    Written.notify_all();
}

std::error_code TLogWriter::TState::Append(const std::filesystem::path& Name, const std::string& Bytes) {
    // The open file stays ours until an operator moves or deletes it, or the entries are for another file;
    // then the name gets a new file.
    const auto now = std::chrono::steady_clock::now();
    if (File.IsOpen() && Name != OpenName) File.Close();
    if (File.IsOpen() && now >= NextNameCheck) {
        NextNameCheck = now + NameCheckInterval;
        if (!Os::NamesFile(Name, File)) File.Close();
    }
    if (!File.IsOpen()) {
        std::error_code error;
        File = Os::OpenFile(
            Name,
            {.Access = Os::TAccess::Append, .Create = true, .Permissions = std::filesystem::perms(0640)},
            error);
        if (error) return error;
        OpenName = Name;
        NextNameCheck = now + NameCheckInterval;
    }

    // No lock of anyone else's can hold an entry up.
    return Os::AppendWhole(File, Bytes);
}

void TLogWriter::TState::FinishLocked(const std::function<bool()>& Finished) {
    Written.wait_for(Mutex, Limits.StopWait, Finished);
    const std::size_t unwritten = Unwritten();
    Done += Queue.size();  // nobody waits for what is given up
    Queue.clear();
    QueueBytes = 0;
    Dropped = 0;
    Lost = 0;
    Written.notify_all();
    if (unwritten == 0) return;
    // Said here, not only in the log, which is what cannot be written.
    std::cerr << Program << ": "
              << TLogWriter::Defanged("日志文件 " + PathToUtf8(FileName(LastDay)) + " 有 " +
                                      std::to_string(unwritten) + " 条日志没有写入")
              << std::endl;
}

void TLogWriter::TState::AwaitEntry(std::uint64_t Ticket) {
    if (Behind || Done >= Ticket) return;
    if (!Written.wait_for(Mutex, Limits.EntryWait,
                          [&]() REQUIRES(Mutex) { return Done >= Ticket || Behind; }))
        Behind = true;
}

void SetLogTroubleSink(std::function<void(const std::string&)> Sink) {
    const TLock lock(SinkMutex);
    TroubleSink = std::move(Sink);
}

TLogWriter::TLogWriter(TFileName FileName, std::string Program, TLogLimits Limits,
                       std::function<TDateTime()> Clock)
    : FState(std::make_shared<TState>(std::move(FileName), std::move(Program), Limits, std::move(Clock))),
      FThread([state = FState] { state->Run(); }) {}

TLogWriter::~TLogWriter() {
    TLock lock(FState->Mutex);
    FState->Stopping = true;
    FState->Wake.notify_all();
    FState->FinishLocked([this]() REQUIRES(FState->Mutex) { return FState->Ended; });
    if (FState->Ended) {
        lock.unlock();
        FThread.join();
        return;
    }
    // The disk holds the writer: it keeps its share of the state and ends without another word.
    FState->GivenUp = true;
    FState->Wake.notify_all();
    FThread.detach();
}

std::uint64_t TLogWriter::Write(const std::string& Text) const {
    TState& state = *FState;
    TEntry entry = Entry(Text, state.Clock());
    TLock lock(state.Mutex);
    state.LastDay = entry.Day;
    if (!state.Queue.empty() && state.QueueBytes + entry.Bytes.size() > state.Limits.QueueBytes) {
        ++state.Dropped;
        if (state.LossReported) return NoTicket;
        state.LossReported = true;
        lock.unlock();
        ReportTrouble(state.Program,
                      "日志文件 " + PathToUtf8(state.FileName(entry.Day)) + " 写入停滞，日志开始丢失");
        return NoTicket;
    }
    state.QueueBytes += entry.Bytes.size();
    state.Queue.push_back({std::move(entry), state.Dropped});
    state.Dropped = 0;
    state.Wake.notify_one();
    return ++state.Queued;
}

void TLogWriter::AwaitEntry(std::uint64_t Ticket) const {
    const TLock lock(FState->Mutex);
    FState->AwaitEntry(Ticket);
}

void TLogWriter::Finish() const {
    TState& state = *FState;
    const TLock lock(state.Mutex);
    state.FinishLocked(
        [&]() REQUIRES(state.Mutex) { return state.Queue.empty() && !state.Writing && state.Dropped == 0; });
}

bool TLogWriter::WaitWritten(std::chrono::milliseconds Timeout) const {
    TState& state = *FState;
    const TLock lock(state.Mutex);
    const std::uint64_t target = state.Queued;
    return state.Written.wait_for(state.Mutex, Timeout, [&]() REQUIRES(state.Mutex) {
        return state.Done >= target && state.Dropped == 0 && !state.Writing;
    });
}

std::string TLogWriter::Defanged(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    bool lineStart = false;  // right after a line break; the first line follows the entry's own stamp
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (lineStart && StartsLikeAnEntry(Text.substr(i))) out += '\t';
        lineStart = c == '\r' || c == '\n';
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
