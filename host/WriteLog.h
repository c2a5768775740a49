#pragma once
// The process-wide log for code that only writes to it (the log itself: host/LogFileUnit.h).

#include <string>
#include <vector>

// Writes one log entry when the log exists (it does from start-up step 3 to shutdown step 2).
void WriteLog(const std::string& Text);
// Waits a short, bounded time for the entries this thread queued while serving a request
// (TLogFile::AwaitOwnEntries): before the request's answer goes out, and at its end.
void AwaitOwnLogEntries();
// Before the process ends without its shutdown (std::_Exit): waits a bounded time for the log's queued
// entries and says on standard error how many could not be written (TLogFile::Finish).
void FinishLog();

// While it lives, the entries that this thread gives WriteLog are kept here as well, whether the log is
// switched on or not: what a click of a form did, in the log's words. Diverted, they are kept here instead
// of being written, for a step that repeats (a port tried again) and would say the same thing each time;
// Release writes them after all. Scopes nest: the inner one keeps the entries. One thread.
class TLogCapture {
public:
    enum TMode { Keep, Divert };
    explicit TLogCapture(TMode Mode = Keep);
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    const std::vector<std::string>& Lines() const { return FLines; }
    // Writes the diverted entries to the log, and ends the capture.
    void Release();

private:
    friend void WriteLog(const std::string& Text);
    TMode FMode;
    std::vector<std::string> FLines;
    TLogCapture* FOuter;
    bool FActive = true;
};
