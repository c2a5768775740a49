#pragma once
// One process per home: a serving keybridge holds an exclusive lock (Os::TryLock) on <home>/keybridge.lock,
// which holds its PID, for as long as it runs. The kernel drops the lock when the process ends, however it
// ends.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/Os.h"

// A home that this process cannot serve from: it cannot write the folder, or cannot open or lock the lock
// file. The message names the cause and ends the start.
class TUnusableHome : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class THomeLock {
public:
    // Takes the lock of Home without waiting, and makes sure the home can be written. Throws
    // std::runtime_error naming the home and the process that holds it when another one does (before
    // anything of the home is touched), and TUnusableHome with the cause when the home cannot be written
    // or the lock cannot be taken.
    explicit THomeLock(const std::filesystem::path& Home);
    ~THomeLock();
    THomeLock(const THomeLock&) = delete;
    THomeLock& operator=(const THomeLock&) = delete;

    // The PID of the process that holds the lock of Home now (0 when its file names none), or nothing
    // when none does. Takes nothing: for keybridge --check beside a running service.
    static std::optional<Os::TProcessId> Holder(const std::filesystem::path& Home);

    // Why a start could not lock Home though it may write it (its lock file cannot be opened for writing),
    // or empty. Makes nothing: for keybridge --check.
    static std::string LockProblem(const std::filesystem::path& Home);

    static std::filesystem::path FileOf(const std::filesystem::path& Home) { return Home / "keybridge.lock"; }

private:
    Os::TFile FFile;
};
