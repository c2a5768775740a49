#include "host/LogFileUnit.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

#include "base/Os.h"
#include "base/PathText.h"
#include "base/StrUtils.h"
#include "base/TextCodec.h"
#include "base/ThreadRules.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"

namespace {

// The last entry that this thread queued while serving a request, and the log it went to.
thread_local std::pair<const TLogFile::TWriter*, std::uint64_t> OwnEntries{nullptr, 0};

// How often the name is looked at to see whether an operator moved or deleted the file.
constexpr auto NameCheckInterval = std::chrono::milliseconds(250);

TMutex SinkMutex;
std::function<void(const std::string&)> TroubleSink GUARDED_BY(SinkMutex);

void ReportTrouble(const std::string& Message) {
    const std::string text = TLogFile::Defanged(Message);
    const TLock lock(SinkMutex);
    if (TroubleSink)
        TroubleSink(text);
    else
        std::cerr << "keybridge: " << text << std::endl;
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

std::string Entry(const std::string& Text) {
    return Utf8ToGbk(FormatDateTime("yyyy-mm-dd hh:nn:ss ", Now()) + TLogFile::Defanged(Text) + "\r\n");
}

}  // namespace

// What the callers and the writer thread share. The file's fields belong to the writer thread alone.
struct TLogFile::TWriter {
    struct TItem {
        std::string Bytes;
        std::size_t LostBefore = 0;  // entries that found the queue full just before this one
    };

    TWriter(std::string FileName, TLogLimits Limits) : FileName(std::move(FileName)), Limits(Limits) {}

    void Run();
    std::error_code Append(const std::string& Bytes);
    // Entries not written: the queue, the batch in the writer's hands, and those lost and not yet logged.
    std::size_t Unwritten() const REQUIRES(Mutex) {
        return Queue.size() + InHand + LostInHand + Dropped + Lost;
    }
    // Waits at most StopWait for Finished; then the entries not written are given up and their number is
    // said on standard error.
    void FinishLocked(const std::function<bool()>& Finished) REQUIRES(Mutex);
    // Waits at most EntryWait until entry Ticket is written or lost (not at all while the writer is
    // behind); a wait that runs out puts the writer behind.
    void AwaitEntry(std::uint64_t Ticket) REQUIRES(Mutex);

    const std::string FileName;
    const TLogLimits Limits;

    TMutex Mutex;
    TCondition Wake;     // the writer: an entry, a stop
    TCondition Written;  // callers: a batch was written or lost, the writer ended
    std::deque<TItem> Queue GUARDED_BY(Mutex);
    std::size_t QueueBytes GUARDED_BY(Mutex) = 0;
    std::uint64_t Queued GUARDED_BY(Mutex) = 0;  // entries ever queued
    std::uint64_t Done GUARDED_BY(Mutex) = 0;    // of them, written or lost
    // Entries that found the queue full, not yet attached to a queued one.
    std::size_t Dropped GUARDED_BY(Mutex) = 0;
    std::size_t Lost GUARDED_BY(Mutex) = 0;  // entries lost and not yet counted in the log
    // The writer is writing a batch: InHand entries, and a line counting LostInHand lost ones.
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
    std::chrono::steady_clock::time_point NextNameCheck{};
    bool Failing = false;  // the last write failed
};

// The writer takes every entry queued by then as one batch and appends it in one write: under load a
// single write serves many callers, and the entries of a batch go in whole or not at all, in their order.
// A count of entries lost before one goes where they would have been.
void TLogFile::TWriter::Run() {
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
        std::size_t lost = std::exchange(Lost, 0);
        std::string bytes;
        std::size_t counted = 0;
        const auto countLost = [&] {
            if (lost == 0) return;
            bytes += Entry("有 " + std::to_string(lost) + " 条日志未能写入");
            counted += std::exchange(lost, 0);
        };
        for (const TItem& item : batch) {
            lost += item.LostBefore;
            countLost();
            bytes += item.Bytes;
        }
        countLost();
        Writing = true;
        InHand = batch.size();
        LostInHand = counted;
        lock.unlock();

        batch.clear();
        const std::error_code error = Append(bytes);
        const bool wasFailing = Failing;
        Failing = static_cast<bool>(error);

        lock.lock();
        if (error) Lost += InHand + LostInHand;  // the count goes with the next batch that can be written
        std::string report;
        if (error && !wasFailing) {
            report = "日志文件 " + FileName + " 无法写入: " + error.message();
            LossReported = true;
        } else if (LossReported && !Failing && Lost == 0 && Dropped == 0) {
            report = "日志文件 " + FileName + " 又可以写入了";
            if (LostInHand > 0) report += "（" + std::to_string(LostInHand) + " 条日志未能写入）";
            LossReported = false;
        }
        if (!report.empty() && !GivenUp) {  // reported before the entries count as done
            lock.unlock();
            ReportTrouble(report);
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

std::error_code TLogFile::TWriter::Append(const std::string& Bytes) {
    // The open file stays ours until an operator moves or deletes it; then the name gets a new file.
    const auto now = std::chrono::steady_clock::now();
    if (File.IsOpen() && now >= NextNameCheck) {
        NextNameCheck = now + NameCheckInterval;
        if (!Os::NamesFile(PathFromUtf8(FileName), File)) File.Close();
    }
    if (!File.IsOpen()) {
        std::error_code error;
        File = Os::OpenFile(
            PathFromUtf8(FileName),
            {.Access = Os::TAccess::Append, .Create = true, .Permissions = std::filesystem::perms(0640)},
            error);
        if (error) return error;
        NextNameCheck = now + NameCheckInterval;
    }

    // No lock of anyone else's can hold an entry up.
    return Os::AppendWhole(File, Bytes);
}

void TLogFile::TWriter::FinishLocked(const std::function<bool()>& Finished) {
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
    std::cerr << "keybridge: "
              << TLogFile::Defanged("日志文件 " + FileName + " 有 " + std::to_string(unwritten) +
                                    " 条日志没有写入")
              << std::endl;
}

void TLogFile::TWriter::AwaitEntry(std::uint64_t Ticket) {
    if (Behind || Done >= Ticket) return;
    if (!Written.wait_for(Mutex, Limits.EntryWait,
                          [&]() REQUIRES(Mutex) { return Done >= Ticket || Behind; }))
        Behind = true;
}

void SetLogTroubleSink(std::function<void(const std::string&)> Sink) {
    const TLock lock(SinkMutex);
    TroubleSink = std::move(Sink);
}

TLogFile::TLogFile(std::string FileName, TLogLimits Limits)
    : FileName(std::move(FileName)),
      FWriter(std::make_shared<TWriter>(this->FileName, Limits)),
      FThread([writer = FWriter] { writer->Run(); }) {}

TLogFile::~TLogFile() {
    TLock lock(FWriter->Mutex);
    FWriter->Stopping = true;
    FWriter->Wake.notify_all();
    FWriter->FinishLocked([this]() REQUIRES(FWriter->Mutex) { return FWriter->Ended; });
    if (FWriter->Ended) {
        lock.unlock();
        FThread.join();
        return;
    }
    // The disk holds the writer: it keeps its share of the state and ends without another word.
    FWriter->GivenUp = true;
    FWriter->Wake.notify_all();
    FThread.detach();
}

void TLogFile::Finish() const {
    TWriter& writer = *FWriter;
    const TLock lock(writer.Mutex);
    writer.FinishLocked([&]() REQUIRES(writer.Mutex) {
        return writer.Queue.empty() && !writer.Writing && writer.Dropped == 0;
    });
}

std::string TLogFile::FileNameFor(const std::filesystem::path& Folder, TDateTime Day) {
    return PathToUtf8(Folder / (FormatDateTime("yyyymmdd", Day) + ".LOG"));
}

std::string TLogFile::Defanged(std::string_view Text) {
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

void TLogFile::WriteLog(const std::string& Text) const {
    if (SysOption != nullptr && !SysOption->WriteLog) return;
    std::string bytes = Entry(Text);
    TWriter& writer = *FWriter;
    TLock lock(writer.Mutex);
    if (!writer.Queue.empty() && writer.QueueBytes + bytes.size() > writer.Limits.QueueBytes) {
        ++writer.Dropped;
        if (writer.LossReported) return;
        writer.LossReported = true;
        lock.unlock();
        ReportTrouble("日志文件 " + FileName + " 写入停滞，日志开始丢失");
        return;
    }
    writer.QueueBytes += bytes.size();
    writer.Queue.push_back({std::move(bytes), writer.Dropped});
    writer.Dropped = 0;
    const std::uint64_t mine = ++writer.Queued;
    writer.Wake.notify_one();
    // A request's entries are waited for together, before its answer and at its end (AwaitOwnEntries).
    if (CurrentRequest() != nullptr) {
        OwnEntries = {FWriter.get(), mine};
        return;
    }
    writer.AwaitEntry(mine);
}

void TLogFile::AwaitOwnEntries() const {
    const auto [writer, ticket] = std::exchange(OwnEntries, {});
    if (writer != FWriter.get()) return;
    const TLock lock(FWriter->Mutex);
    FWriter->AwaitEntry(ticket);
}

bool TLogFile::WaitWritten(std::chrono::milliseconds Timeout) const {
    TWriter& writer = *FWriter;
    const TLock lock(writer.Mutex);
    const std::uint64_t target = writer.Queued;
    return writer.Written.wait_for(writer.Mutex, Timeout, [&]() REQUIRES(writer.Mutex) {
        return writer.Done >= target && writer.Dropped == 0 && !writer.Writing;
    });
}
