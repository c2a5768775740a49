#pragma once
// The native forms' test home: a temporary home with Option.ini (a virtual encoder folder with a blank
// card, then the caller's keys), an empty SQLite record store, the process services as the program sets
// them up, the listener on a port the system chooses, the kinds' window rows prepared as the front end
// prepares them, and the real IC driver opened and registered as Doorlock behind the door-lock fake, which
// notes the calls it passes on.
// Message boxes are recorded instead of shown. One at a time, on the main thread.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doorlock/IcDoorlockUnit.h"
#include "icdll/EncoderFolder.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "win/MessageBoxes.h"
#include "win/WinForm.h"

class TWinFormHome {
    TTempDir FDir;
    TProcessGuard FProcess;

public:
    // IniText follows the fixture's own keys ([DoorlockOption] AppPath, which it must not repeat).
    explicit TWinFormHome(const std::string& IniText = "");
    ~TWinFormHome();
    TWinFormHome(const TWinFormHome&) = delete;
    TWinFormHome& operator=(const TWinFormHome&) = delete;

    const std::filesystem::path& Home() const { return FDir.Path(); }
    std::filesystem::path EncoderDir() const { return Home() / "encoder"; }
    std::filesystem::path OptionFile() const { return Home() / "Option.ini"; }
    TEncoderFolder Encoder() const { return TEncoderFolder(EncoderDir()); }
    // The rows of a query on Client.mdb, each row's columns joined with '|'.
    std::vector<std::string> Query(const std::string& Sql) const;

    TIcDoorlock Driver;
    TFakeDoorlock Device;  // registered; passes every call on to Driver
    TMessageRecorder Messages;

private:
    std::filesystem::path Prepare(const std::string& IniText) const;
};

// The port that the main window's listener serves on, from its status line ("监听地址: 0.0.0.0:N"); 0
// while it serves on none.
int ListenPort();

// Sends Request and its NUL to 127.0.0.1:Port and returns the answer up to its NUL; empty when nobody
// listens on Port or the connection closed without one.
std::string AnswerOf(int Port, const std::string& Request);

// While it lives, answers the modal forms as they show, by their names, from inside their loops: a form
// that its answer leaves open, or that has no answer, is cancelled, so that a failing test never hangs.
class TFormAnswers {
public:
    TFormAnswers();
    ~TFormAnswers();
    TFormAnswers(const TFormAnswers&) = delete;
    TFormAnswers& operator=(const TFormAnswers&) = delete;

    void Answer(const std::string& Form, std::function<void(TWinForm&)> Answer);
    // The names of the forms shown, in order, and those that their answers left open.
    const std::vector<std::string>& Shown() const { return FShown; }
    const std::vector<std::string>& LeftOpen() const { return FLeftOpen; }

private:
    std::map<std::string, std::function<void(TWinForm&)>> FAnswers;
    std::vector<std::string> FShown, FLeftOpen;
};

// An answer to the password prompt: types Text and presses OK (a refused prompt stays open and is
// cancelled).
std::function<void(TWinForm&)> EnterPassword(const std::string& Text);

// The texts of the message boxes shown.
std::vector<std::string> Texts(const TMessageRecorder& Messages);
