#pragma once
// The log of peers refused for [Security] AllowedClients: once a minute per address, with how often it
// came meanwhile, and at most a few lines a minute in all (peers that rotate their addresses cannot flood
// the log); the refusals beyond that are counted in the next line. One accept thread's own.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

class TRefusalLog {
public:
    static constexpr std::size_t LinesPerMinute = 10;

    void Refused(const std::string& Address);

private:
    using TClock = std::chrono::steady_clock;
    struct TWindow {
        TClock::time_point Start{};
        std::size_t Count = 0;  // refusals not yet logged
    };
    std::map<std::string, TWindow> FWindows;  // addresses logged within the last minute or so
    TClock::time_point FTotalStart{};
    std::size_t FTotalLines = 0;  // logged since FTotalStart
    std::size_t FUnlogged = 0;    // refusals of addresses not logged for the cap
};
