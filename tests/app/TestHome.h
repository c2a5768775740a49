#pragma once
// The process of a test set up as the program sets it up, with the program's one list of kinds.

#include <filesystem>
#include <memory>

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
