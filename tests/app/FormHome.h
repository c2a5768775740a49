#pragma once
// The forms' test home, without a toolkit: a temporary home with Option.ini (a free listener port, a
// virtual encoder folder with a blank card), an empty SQLite record store, the process services, and the
// real IC driver, opened and registered as Doorlock behind the door-lock fake, which notes the calls it
// passes on. One at a time, on the main thread. The Qt tests' fixture (tests/gui/GuiFixture.h) builds on it.

#include <filesystem>
#include <string>
#include <vector>

#include "doorlock/IcDoorlockUnit.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/FakeDoorlock.h"

class TFormHome {
    // First, so that the process state exists before the device below is made.
    TTempDir FDir;
    int FPort;
    TProcessGuard FProcess;

public:
    // IniText is written as Option.ini after the fixture's own keys ([SysOption] DoorlockPortNo and
    // [DoorlockOption] AppPath, which it must not repeat).
    explicit TFormHome(const std::string& IniText = "");
    ~TFormHome();
    TFormHome(const TFormHome&) = delete;
    TFormHome& operator=(const TFormHome&) = delete;

    const std::filesystem::path& Home() const { return FDir.Path(); }
    std::filesystem::path EncoderDir() const { return Home() / "encoder"; }
    std::filesystem::path OptionFile() const { return Home() / "Option.ini"; }
    int Port() const { return FPort; }

    // Runs the virtual-encoder tool on the home's folder ("show", "take", "put blank", ...) and returns
    // its standard output without the line end.
    std::string Encoder(const std::string& Arguments) const;
    // The rows of a query on Client.mdb, each row's columns joined with '|'.
    std::vector<std::string> Query(const std::string& Sql) const;

    TIcDoorlock Driver;
    TFakeDoorlock Device;  // registered; passes every call on to Driver

private:
    // Writes Option.ini and the empty record store; returns the home.
    std::filesystem::path Prepare(const std::string& IniText) const;
};

// Sends Request and its NUL to 127.0.0.1:Port and returns the answer up to its NUL; empty when nobody
// listens on Port or the connection closed without one.
std::string AnswerOf(int Port, const std::string& Request);
