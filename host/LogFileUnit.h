#pragma once
// The daily operation log, written by the shared log writer (base/LogWriter.h): WriteLog may be called
// from any thread, and an entry is in the file before its caller goes on in the normal case (before a
// request is answered). A disk that stalls holds up the writer, never a caller for long.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/LogWriter.h"

class TLogFile {
public:
    // Opens nothing; starts the writer thread.
    explicit TLogFile(std::string FileName, TLogLimits Limits = {});
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // "<folder>/yyyymmdd.LOG" for the day of Day.
    static std::string FileNameFor(const std::filesystem::path& Folder, TDateTime Day);

    // Queues "yyyy-mm-dd hh:nn:ss " (now) + Text + CR LF as GBK bytes into FileName, unless SysOption's
    // WriteLog is off, and waits for it at most EntryWait (not at all while the writer is behind). On a
    // thread that serves a request (host/RequestContext.h) it does not wait: the request's entries are
    // waited for together by AwaitOwnEntries, before its answer goes out and at its end. How entries are
    // written, kept whole, counted when lost and reported: TLogWriter::Write. Any thread.
    void WriteLog(const std::string& Text) const;

    // Waits as WriteLog does for the last entry that this thread queued while serving a request, once.
    void AwaitOwnEntries() const;

    // Waits until every entry queued before the call is written or lost, at most Timeout; true when so.
    // Any thread.
    bool WaitWritten(std::chrono::milliseconds Timeout) const { return FWriter.WaitWritten(Timeout); }

    // Waits at most StopWait for the queued entries; those not written by then are given up and their
    // number is said on standard error. For the end of the process; later entries are still taken.
    void Finish() const { FWriter.Finish(); }

    // Text as the log writes it (TLogWriter::Defanged).
    static std::string Defanged(std::string_view Text) { return TLogWriter::Defanged(Text); }

    const std::string FileName;

private:
    TLogWriter FWriter;
};
