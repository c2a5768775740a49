#pragma once
// A log line about something that peers may repeat at will (a request cut off, a connection closed to
// make room): the first is logged, the others within the next minute are only counted, and the count goes
// with the next line logged after that. Any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/ThreadRules.h"

class TBurstLog {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr auto Window = std::chrono::minutes(1);

    // The line to log now, if any: for a caller that logs it outside its own locks.
    std::optional<std::string> Note(const std::string& Line);
    // Logs Line, or counts it.
    void Log(const std::string& Line);

private:
    TMutex FMutex;
    TClock::time_point FStart GUARDED_BY(FMutex){};
    std::size_t FCount GUARDED_BY(FMutex) = 0;
    bool FLogged GUARDED_BY(FMutex) = false;
};
