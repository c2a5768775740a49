#pragma once
// Log lines about what others may repeat at will (a peer refused, a request cut off, a handshake that
// failed): per key (an address, a kind of line and an address) the first line is logged and the others
// within the next minute are only counted, the count going with the next line of that key; and at most a
// few lines a minute are logged in all, so that peers that rotate their addresses cannot flood the log
// either: the lines beyond are counted and said with the next line logged. Thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/ThreadRules.h"

class TRateLimitedLine {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr std::size_t DefaultLinesPerMinute = 10;

    // What was held back before a line that may be logged.
    struct TCounts {
        std::size_t Repeats = 0;   // lines of the same key within the minute before
        std::size_t Unlogged = 0;  // lines of any key not logged because of the limit in all
    };

    // Clock: the time, for a test that moves it on.
    explicit TRateLimitedLine(std::size_t LinesPerMinute = DefaultLinesPerMinute,
                              std::function<TClock::time_point()> Clock = TClock::now);

    // Whether a line of Key may be logged now, with what was held back before it; nothing when it is only
    // counted.
    std::optional<TCounts> Admit(std::string_view Key);

    // Admit with the counts after Line in the log's usual words, "（此前一分钟内另有 N 次）" and
    // "（另有 N 条因记录过多没有逐条记录）"; the line to log, or nothing.
    std::optional<std::string> Note(std::string_view Key, std::string Line);

private:
    struct TKeyWindow {
        TClock::time_point Logged;  // its last line logged
        std::size_t Repeats = 0;    // its lines counted since
    };

    const std::size_t FLinesPerMinute;
    const std::function<TClock::time_point()> FClock;
    TMutex FMutex;
    // The keys logged within the last minute or so; a key enters only when a line of it is logged, so the
    // limit in all bounds the map.
    std::map<std::string, TKeyWindow, std::less<>> FKeys GUARDED_BY(FMutex);
    TClock::time_point FMinuteStart GUARDED_BY(FMutex){};
    std::size_t FLinesThisMinute GUARDED_BY(FMutex) = 0;
    std::size_t FUnlogged GUARDED_BY(FMutex) = 0;
    bool FStarted GUARDED_BY(FMutex) = false;
};
