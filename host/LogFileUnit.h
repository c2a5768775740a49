#pragma once
// The daily operation log. WriteLog may be called from any thread: entries are appended under one
// process-wide lock, each in one write, so none is lost or torn.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "host/DateTime.h"

class TLogFile {
public:
    explicit TLogFile(std::string FileName);  // opens nothing
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // "<folder>/yyyymmdd.LOG" for the day of Day.
    static std::string FileNameFor(const std::filesystem::path& Folder, TDateTime Day);

    // Appends "yyyy-mm-dd hh:nn:ss " + Text + CR LF as GBK bytes, unless SysOption's WriteLog is off. The
    // file stays open between entries and is opened again when it was moved or deleted (seen within a
    // quarter of a second); a new file gets mode 0640. An entry goes in whole or not at all, in one append,
    // so no other process's lock on the file holds it up. A failure loses the entry; the first one, and the
    // recovery after it, are reported through the trouble sink.
    void WriteLog(const std::string& Text) const;

    // Text as the log writes it, so that nobody outside can forge an entry: a line after a line break
    // that begins like an entry (a date) gets a tab in front, and control bytes other than CR, LF and
    // tab are written as \xNN. Everything else stays as it is.
    static std::string Defanged(std::string_view Text);

    const std::string FileName;

private:
    int Append(const std::string& Entry) const;  // caller holds FMutex; 0 or the errno of the failure

    mutable std::mutex FMutex;
    mutable int FFd = -1;
    mutable ino_t FInode = 0;  // of the open file, to see when the name points elsewhere
    mutable dev_t FDevice = 0;
    mutable std::chrono::steady_clock::time_point FNextNameCheck{};
    mutable bool FFailing = false;  // the last entry was lost
};

// Where the log reports that it cannot be written, and that it works again: standard error unless a
// front end sets its own. Called on any thread; the sink must be quick and must not write to the log.
void SetLogTroubleSink(std::function<void(const std::string&)> Sink);
