#pragma once
// The daily operation log. WriteLog may be called from any thread: entries go through a bounded queue to
// a writer thread of the log's own, which appends each in one write, so none is torn, and the entries of
// one thread keep their order. A disk that stalls holds up the writer, never a caller for long.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/DateTime.h"

// The log's waits and its queue; the defaults are the program's.
struct TLogLimits {
    // How long WriteLog waits for its entry to be written, so that in the normal case an entry is in the
    // file before its caller goes on (and before a request is answered). Once a wait ran out, callers do
    // not wait until the writer has caught up.
    std::chrono::milliseconds EntryWait{250};
    // How long destruction (and Finish) waits for the entries still queued.
    std::chrono::milliseconds StopWait{3000};
    // The queued entries' bytes at most; an entry that does not fit is counted and lost.
    std::size_t QueueBytes = 4u << 20;
};

class TLogFile {
public:
    // Opens nothing; starts the writer thread.
    explicit TLogFile(std::string FileName, TLogLimits Limits = {});
    // Finish, then the writer thread ends (or is left to the disk that holds it, see Finish).
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // "<folder>/yyyymmdd.LOG" for the day of Day.
    static std::string FileNameFor(const std::filesystem::path& Folder, TDateTime Day);

    // Queues "yyyy-mm-dd hh:nn:ss " (now) + Text + CR LF as GBK bytes, unless SysOption's WriteLog is off,
    // and waits for it at most EntryWait (not at all while the writer is behind). On a thread that serves
    // a request (host/RequestContext.h) it does not wait: the request's entries are waited for together by
    // AwaitOwnEntries, before its answer goes out and at its end. The writer appends every entry queued by
    // the time it looks in one write, so that many callers share one write under load. The file stays open
    // between entries and is opened again when it was moved or deleted (seen within a quarter of a second);
    // a new file gets mode 0640. An entry goes in whole or not at all, in one append, so no other process's
    // lock on the file holds it up. An entry that cannot be written, or finds the queue full, is lost and
    // counted; the count is logged as soon as an entry can be written again. The trouble sink hears of the
    // first failure (or the first entry lost to a full queue) and of the recovery after it. Any thread.
    void WriteLog(const std::string& Text) const;

    // Waits as WriteLog does for the last entry that this thread queued while serving a request, once.
    void AwaitOwnEntries() const;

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

    const std::string FileName;

    struct TWriter;

private:
    std::shared_ptr<TWriter> FWriter;  // shared with the writer thread, which a frozen disk may hold past us
    std::thread FThread;
};

// Where the log reports that it cannot be written, and that it works again: standard error unless a
// front end sets its own. Called on any thread; the sink must be quick and must not write to the log.
void SetLogTroubleSink(std::function<void(const std::string&)> Sink);
