#pragma once
// The integration tests' harness: the real programs of this build started over the operating system's
// process interface, a home served by keybridge with the virtual encoder, and what a served request
// leaves behind (log entries, rows of the record store) through the layers' own test helpers.

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/Os.h"
#include "base/PathText.h"
#include "tests/base/ProgramRun.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/RecordRows.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/LoopbackClient.h"

// Runs a command line through the shell; its standard output and error together, or std::runtime_error
// with them when it fails.
std::string Shell(const std::string& Command);

// keybridge --headless --home Home [Arguments...], with standard output and error kept in Home.
class TServerProcess {
public:
    explicit TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments = {});
    // Another program of this build (e.g. "encoder-host") with exactly these arguments; its standard output
    // and error kept in Home.
    TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments, std::string Program);
    ~TServerProcess();  // killed when it still runs

    // Starts the program; returns once Port accepts connections. Throws when the program ends first or
    // does not listen in time.
    void Start(int Port);
    // Starts the program without waiting for it to listen.
    void Launch();
    // Starts keybridge on a port the system chooses (--port 0); returns it once the program says it
    // listens there. Throws when the program ends first or does not say so in time.
    int StartOnOwnPort();
    // Starts the program; returns once its standard output holds Line. Throws when the program ends first
    // or does not print it in time.
    void StartWhenPrinted(const std::string& Line);
    // A stop as the system's (SIGTERM, or the program's stop event), then the exit code (on POSIX 128 +
    // the signal that ended it).
    int Stop();
    // Ends it at once, and waits for the end.
    void Kill();
    // Waits for the program to end by itself; the exit code, or nothing when it still runs after Timeout.
    std::optional<int> Wait(std::chrono::milliseconds Timeout);

    // What it wrote, its lines ended by LF (a Windows program's CR LF too).
    std::string Stdout() const;
    std::string Stderr() const;
    // The running program's process, for a signal of the test's own (-1 when it does not run).
    Os::TProcessId Pid() const { return FProcess.Running() ? FProcess.Id() : -1; }

private:
    std::filesystem::path FHome;
    std::vector<std::string> FArguments;
    std::string FProgram = "keybridge";
    Os::TChildProcess FProcess;
};

// A home with the virtual encoder (a card dispenser) on COM1 in its folder "encoder", and keybridge to serve
// it once a test starts FServer.
class TDoorlockHome {
public:
    // Writes Option.ini with these [DoorlockOption] lines and these further lines, and makes the empty
    // record store unless CreateDatabase is false; keybridge is not started. On POSIX Option.ini names
    // FPort, a free port, as DoorlockPortNo; elsewhere it names none (Serve sets FPort).
    void Prepare(const std::string& DoorlockOptions, const std::string& MoreLines = "",
                 bool CreateDatabase = true);
    // Starts FServer on a port the system chooses, which FPort then holds.
    void Serve();

    const std::filesystem::path& Home() const { return FHome.Path(); }
    std::string EncoderFolder() const { return PathToUtf8(Home() / "encoder"); }
    // virtual-encoder COMMAND <encoder folder> ARGUMENTS (words split at spaces); its output, its lines
    // ended by LF alone.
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
