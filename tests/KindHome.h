#pragma once
// A temporary home in which any interface kind can serve: Option.ini gives every kind a listening port
// of its own, and the process state is set up on it (without a record store). Main thread only, one at a
// time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/TestHome.h"

class TKindHome {
public:
    // IniText is written into Option.ini after the [SysOption] section with the ports.
    explicit TKindHome(const std::string& IniText = "");
    ~TKindHome();
    TKindHome(const TKindHome&) = delete;
    TKindHome& operator=(const TKindHome&) = delete;

    const std::filesystem::path& Path() const { return FDir.Path(); }
    // The port of Option.ini for Kind (1 door lock, 2 police, 3 member card, 4 hand tag).
    int Port(std::int32_t Kind) const { return FPorts[Kind - 1]; }

private:
    TTempDir FDir;
    int FPorts[4];
    std::unique_ptr<TProcessGuard> FGuard;
};
