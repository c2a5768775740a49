#pragma once
// One process per home: a serving keybridge holds an exclusive lock (Os::TryLock) on <home>/keybridge.lock,
// which holds its PID, for as long as it runs. The kernel drops the lock when the process ends, however it
// ends.

#include <filesystem>
#include <optional>
#include <string>

#include "base/Os.h"

class THomeLock {
public:
    // Takes the lock of Home without waiting. Throws std::runtime_error naming the home and the process
    // that holds it when another one does. When the lock file cannot be made or opened at all (a home
    // that cannot be written), Held() is false and Problem() says why; the caller decides.
    explicit THomeLock(const std::filesystem::path& Home);
    ~THomeLock();
    THomeLock(const THomeLock&) = delete;
    THomeLock& operator=(const THomeLock&) = delete;

    bool Held() const { return FFile.IsOpen(); }
    const std::string& Problem() const { return FProblem; }

    // The PID of the process that holds the lock of Home now (0 when its file names none), or nothing
    // when none does. Takes nothing: for keybridge --check beside a running service.
    static std::optional<Os::TProcessId> Holder(const std::filesystem::path& Home);

    static std::filesystem::path FileOf(const std::filesystem::path& Home) { return Home / "keybridge.lock"; }

private:
    Os::TFile FFile;
    std::string FProblem;
};
