#pragma once
// The process-wide log for code that only writes to it (the log itself: host/LogFileUnit.h).

#include <string>

// Writes one log entry when the log exists (it does from start-up step 3 to shutdown step 2).
void WriteLog(const std::string& Text);
// Waits a short, bounded time for the entries this thread queued while serving a request
// (TLogFile::AwaitOwnEntries): before the request's answer goes out, and at its end.
void AwaitOwnLogEntries();
// Before the process ends without its shutdown (std::_Exit): waits a bounded time for the log's queued
// entries and says on standard error how many could not be written (TLogFile::Finish).
void FinishLog();
