#pragma once
// One run of the encoder host after its command line: the status lines of a start (on standard output and
// in the host's log), then serving until a stop request, or only the checks. Called from main and from a
// system service alike.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct THostOptions {
    std::filesystem::path Home;         // absolute, an existing folder
    std::optional<std::uint16_t> Port;  // instead of the setting; 0: one the system chooses
    std::optional<std::string> Key;     // instead of the setting; relative to Home unless absolute
};

// The status lines of a start without serving (--check): 0 when none is a problem, else 1.
int CheckHost(const THostOptions& Options);

// Starts the host and serves until a stop request (Os::TStopWait), then finishes the call under way.
// Started is called once it listens and serves, from this thread, before it waits for the stop. Returns
// the exit code: 0 after a stop, 1 when the host did not start.
int RunHost(const THostOptions& Options, const std::function<void()>& Started);
