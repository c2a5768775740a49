#pragma once
// The writer of a daily log (keybridge's operation log, the encoder host's log). Entries go through a
// bounded queue to a writer thread of the log's own, which appends each in one write, so none is torn, and
// the entries of one thread keep their order. A disk that stalls holds up the writer, never a caller for
// long. Every entry is "yyyy-mm-dd hh:nn:ss " (its moment) + its text + CR LF, as GBK bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/DateTime.h"

// The log's waits and its queue; the defaults are the programs'.
struct TLogLimits {
    // How long AwaitEntry waits for its entry to be written, so that in the normal case an entry is in the
    // file before its caller goes on. Once a wait ran out, callers do not wait until the writer has caught
    // up.
    std::chrono::milliseconds EntryWait{250};
    // How long destruction (and Finish) waits for the entries still queued.
    std::chrono::milliseconds StopWait{3000};
    // The queued entries' bytes at most; an entry that does not fit is counted and lost.
    std::size_t QueueBytes = 4u << 20;
};

class TLogWriter {
public:
    // The file that takes the entries of a day, given as "yyyymmdd" (the date of their stamps): one name
    // for every day, or a file per day.
    using TFileName = std::function<std::filesystem::path(std::string_view Day)>;

    // Opens nothing; starts the writer thread. Program names the program in the lines that the writer
    // says on standard error ("keybridge"). Clock: the moment of an entry, for a test that moves it.
    TLogWriter(TFileName FileName, std::string Program, TLogLimits Limits = {},
               std::function<TDateTime()> Clock = Now);
    // Finish, then the writer thread ends (or is left to the disk that holds it, see Finish).
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    // Queues the entry of Text (Defanged), stamped now, without waiting; returns its ticket for AwaitEntry,
    // or 0 when the entry was lost at once (the queue was full).
    // The writer appends every entry queued by the time it looks in one write (one per file), so that many
    // callers share one write under load. The file stays open between entries and is opened again when it
    // was moved or deleted (seen within a quarter of a second); a new file gets mode 0640. An entry goes in
    // whole or not at all, in one append, so no other process's lock on the file holds it up. An entry
    // that cannot be written, or finds the queue full, is lost and counted; the count is logged as soon as
    // an entry can be written again. The trouble sink hears of the first failure (or the first entry lost
    // to a full queue) and of the recovery after it. Any thread.
    std::uint64_t Write(const std::string& Text) const;

    // Waits at most EntryWait until the entry Ticket is written or lost; not at all while the writer is
    // behind (a wait ran out and the writer has not caught up since). Any thread.
    void AwaitEntry(std::uint64_t Ticket) const;

    // Waits until every entry queued before the call is written or lost, at most Timeout; true when so.
    // Any thread.
    bool WaitWritten(std::chrono::milliseconds Timeout) const;

    // Waits at most StopWait for the queued entries; those not written by then are given up and their
    // number is said on standard error. For the end of the process; later entries are still taken.
    void Finish() const;

    // Text as the log writes it, so that nobody outside can forge an entry: a line after a line break
    // that begins like an entry (a date) gets a tab in front, and control bytes other than CR, LF and
    // tab are written as \xNN. Everything else stays as it is. Standard output and error show outside
    // text the same way.
    static std::string Defanged(std::string_view Text);

    struct TState;

private:
    std::shared_ptr<TState> FState;  // shared with the writer thread, which a frozen disk may hold past us
    std::thread FThread;
};

// Where the logs report that they cannot be written, and that they work again: standard error (after the
// program's name) unless a front end sets its own. Called on any thread; the sink must be quick and must
// not write to a log.
void SetLogTroubleSink(std::function<void(const std::string&)> Sink);
