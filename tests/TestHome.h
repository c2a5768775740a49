#pragma once
// Shared test helpers: temporary folders and file contents.

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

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

std::string ReadFileBytes(const std::filesystem::path& File);
void WriteFileBytes(const std::filesystem::path& File, const std::string& Bytes);
// Today's log of Home (the log unit's file name), converted from GBK; empty when there is none. Waits
// (within a limit) for the entries this process has queued.
std::string ReadTodaysLog(const std::filesystem::path& Home);
// The lines of Text, without their LF; a last line without one counts too.
std::vector<std::string> TextLines(const std::string& Text);
// The names of everything directly in Folder.
std::set<std::string> FilesIn(const std::filesystem::path& Folder);

// Checks Condition until it holds, at most for Limit, with a short pause between checks; whether it held.
template <class TCondition>
bool WaitFor(TCondition&& Condition, std::chrono::milliseconds Limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
