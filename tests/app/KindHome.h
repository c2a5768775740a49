#pragma once
// A temporary home in which any interface kind can serve: Option.ini gives every kind a listening port
// of its own, and the process state is set up on it (without a record store). Main thread only, one at a
// time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"

class TKindHome {
public:
    // IniText is written into Option.ini after the [SysOption] section with the ports.
    explicit TKindHome(const std::string& IniText = "");
    ~TKindHome();
    TKindHome(const TKindHome&) = delete;
    TKindHome& operator=(const TKindHome&) = delete;

    const std::filesystem::path& Path() const { return FDir.Path(); }
    // The port of Option.ini for Kind (the number of one of KindList's kinds).
    int Port(std::int32_t Kind) const { return FPorts.at(Kind); }

private:
    TTempDir FDir;
    std::map<std::int32_t, int> FPorts;
    std::unique_ptr<TProcessGuard> FGuard;
};
