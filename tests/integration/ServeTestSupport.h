#pragma once
// What the listener tests share: a PMS-side client over loopback, the real keybridge process, and what a
// served request leaves behind (log entries, rows of the record store).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/TestHome.h"
#include "wire/MessageFramer.h"

// A door-lock request document: the root DoorRequest with Type, and Children as <Item> elements in order.
std::string DoorRequest(const std::string& Type, const std::vector<std::string>& Children = {});
// The DoorResponse document of an answer.
std::string DoorAnswer(const std::string& Code, const std::string& Message, const std::string& CardNo);

// A TCP port that nothing listens on and that stays this test process's own while it runs: taken outside
// the range the system hands out for outgoing connections (so a busy machine cannot take it meanwhile),
// reserved against other test processes by a lock file, and checked free by binding it.
int FreePort();

// Holds a TCP port on all IPv4 addresses, listening, as another program would, until released. Throws
// std::runtime_error when the port cannot be had.
class TPortHolder {
public:
    explicit TPortHolder(int Port);
    ~TPortHolder() { Release(); }
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;
    void Release();

private:
    int FSocket = -1;
};

// One blocking TCP connection to 127.0.0.1. Every wait is bounded, so a fault fails a test instead of
// hanging it.
class TWireClient {
public:
    static constexpr std::chrono::seconds Patience{60};

    // From Source, a loopback address (127.0.0.0/8) when given. Throws std::runtime_error when nobody
    // accepts.
    explicit TWireClient(int Port, const std::string& Source = "");
    ~TWireClient();
    TWireClient(const TWireClient&) = delete;
    TWireClient& operator=(const TWireClient&) = delete;

    void Send(std::string_view Bytes);
    // The next answer without its NUL, or nothing when the server closes the connection first. Throws
    // std::runtime_error when neither happens in time.
    std::optional<std::string> Receive(std::chrono::milliseconds Timeout = Patience);
    // Closes the client's side at once.
    void Close();
    // Says that nothing more will be sent (a half-close); answers can still come.
    void CloseSending();
    // Closes with a reset, as a client that gives up abruptly: the connection can take nothing more.
    void Abort();

private:
    int FSocket = -1;
    TMessageFramer FFramer{1 << 20};
};

// Sends one request on a fresh connection and returns the answer (nothing when the server closes first).
std::optional<std::string> Exchange(int Port, std::string_view Request);

// The path of a program of this build, e.g. "keybridge".
std::string BuildProgram(const std::string& Name);
// Runs a command line through the shell; its standard output and error together, or std::runtime_error
// with them when it fails.
std::string Shell(const std::string& Command);

struct TProgramRun {
    int ExitCode;  // or 128 + the signal that ended it
    std::string Stdout;
    std::string Stderr;
};
// Runs Command (a program's path, then its arguments) to its end. Throws std::runtime_error when it still
// runs after TWireClient::Patience; it is killed then.
TProgramRun RunProgram(const std::vector<std::string>& Command);

// keybridge --headless --home Home [Arguments...], with standard output and error kept in Home.
class TServerProcess {
public:
    explicit TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments = {});
    // Another program of this build (e.g. "encoder-host") with exactly these arguments; its standard output
    // and error kept in Home.
    TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments, std::string Program);
    ~TServerProcess();  // SIGKILL when it still runs

    // Starts the program; returns once Port accepts connections. Throws when the program ends first or
    // does not listen in time.
    void Start(int Port);
    // Starts the program without waiting for it to listen.
    void Launch();
    // Starts the program; returns once its standard output holds Line. Throws when the program ends first
    // or does not print it in time.
    void StartWhenPrinted(const std::string& Line);
    // SIGTERM, then the exit code (or 128 + signal).
    int Stop();
    // SIGKILL, and waits for the end.
    void Kill();
    // Waits for the program to end by itself; the exit code, or nothing when it still runs after Timeout.
    std::optional<int> Wait(std::chrono::milliseconds Timeout);

    std::string Stdout() const;
    std::string Stderr() const;
    // The running program's process, for a signal of the test's own (-1 when it does not run).
    pid_t Pid() const { return FPid; }

private:
    std::filesystem::path FHome;
    std::vector<std::string> FArguments;
    std::string FProgram = "keybridge";
    pid_t FPid = -1;
};

// A home with the virtual encoder (a card dispenser) on COM1 in its folder "encoder", and keybridge to serve
// it on a free port once a test starts FServer.
class TDoorlockHome {
public:
    // Writes Option.ini with these [DoorlockOption] lines and these further lines, and makes the empty
    // record store unless CreateDatabase is false; keybridge is not started.
    void Prepare(const std::string& DoorlockOptions, const std::string& MoreLines = "",
                 bool CreateDatabase = true);

    const std::filesystem::path& Home() const { return FHome.Path(); }
    std::string EncoderFolder() const { return (Home() / "encoder").string(); }
    // virtual-encoder COMMAND <encoder folder> ARGUMENTS; its output.
    std::string Encoder(const std::string& Command, const std::string& Arguments = "") const;
    // Document as one request on a fresh connection; the answer, or nothing when the server closes first.
    std::optional<std::string> Send(const std::string& Document) const;
    // The same on a thread of its own.
    std::future<std::optional<std::string>> SendLater(const std::string& Document) const;
    // How often the encoder sounded: once per port opened and per card operation that succeeded. The
    // encoder's own count, whatever keybridge answered.
    int Beeps() const;
    // The rows of T_IssueCardRecord in the home's Client.mdb.
    std::size_t Records() const;
    // Waits until the table holds Count rows, at most TWireClient::Patience; the count it saw last.
    std::size_t WaitForRecords(std::size_t Count) const;

    TTempDir FHome;
    TServerProcess FServer{FHome.Path()};
    int FPort = 0;
};

struct sqlite3;

// Another connection holding the SQLite file in an exclusive transaction, as a backup or a browser might.
class TExclusiveLock {
public:
    explicit TExclusiveLock(const std::filesystem::path& Database);
    ~TExclusiveLock() { Release(); }
    TExclusiveLock(const TExclusiveLock&) = delete;
    TExclusiveLock& operator=(const TExclusiveLock&) = delete;
    void Release();

private:
    sqlite3* FDb = nullptr;
};

// Today's log entries of Home without their time stamps; an entry of several lines keeps its CR LF.
std::vector<std::string> LogEntries(const std::filesystem::path& Home);
// Entries after the first Skip ones.
std::vector<std::string> LogEntries(const std::filesystem::path& Home, std::size_t Skip);

// Every value as text ("" for null).
using TRows = std::vector<std::vector<std::string>>;
// Throws std::runtime_error with SQLite's message when the file or the statement fails.
TRows QueryRows(const std::filesystem::path& Database, const std::string& Sql);
