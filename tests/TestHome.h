#pragma once
// Shared test helpers: the process set up as the program sets it up, its log; and (tests/TempDir.h)
// temporary folders and file contents.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/TempDir.h"

class TProcessServices;

// The process-wide state of a test, set up as the program sets it up and put back when it goes: the
// services of Home (Option.ini, the log, and the record store unless WithRecordStore is false), the
// date-time formats, the program's interface kinds, and afterwards InterfaceKind, KeepConnection, the
// device slots and the status report back to their start. One at a time, on the main thread.
class TProcessGuard {
public:
    explicit TProcessGuard(const std::filesystem::path& Home, bool WithRecordStore = true);
    ~TProcessGuard();
    TProcessGuard(const TProcessGuard&) = delete;
    TProcessGuard& operator=(const TProcessGuard&) = delete;

private:
    std::unique_ptr<TProcessServices> FServices;
};

// Today's log of Home (the log unit's file name), converted from GBK; empty when there is none. Waits
// (within a limit) for the entries this process has queued.
std::string ReadTodaysLog(const std::filesystem::path& Home);
