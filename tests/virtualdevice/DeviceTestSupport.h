#pragma once
// What the virtual device tests share: the journal of a device folder and the virtual-device tool run as
// a process of its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Os.h"
#include "tests/base/TempDir.h"

// The journal's lines without their time stamps. A line whose time is not "yyyy-mm-dd hh:nn:ss.zzz"
// followed by '|' comes back whole after "no time: ", so a comparison shows it.
std::vector<std::string> JournalEntries(const std::filesystem::path& Folder);

struct TProgramResult {
    int ExitCode = -1;  // on POSIX 128 + the signal that ended it
    std::string Out, Err;
};

// A program with its standard output and error in files of a folder of its own. Every wait is bounded: a
// program still running then is killed.
class TProgram {
public:
    // Starts the program Args[0].
    explicit TProgram(const std::vector<std::string>& Args);
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // True once the program has ended.
    bool Ended();
    TProgramResult Wait(std::chrono::seconds Timeout = std::chrono::seconds(120));

private:
    TTempDir FDir;
    Os::TChildProcess FProcess;
};

#ifndef _WIN32
// A forked child of this process that runs Work and exits with its result (POSIX only; a process with
// threads of its own must not fork). Killed when it still runs when it goes.
class TForkedWork {
public:
    explicit TForkedWork(const std::function<int()>& Work);
    ~TForkedWork();
    TForkedWork(const TForkedWork&) = delete;
    TForkedWork& operator=(const TForkedWork&) = delete;

    // True once the child has ended.
    bool Ended();
    // Its exit code; it is killed when it still runs after Timeout.
    int Wait(std::chrono::seconds Timeout = std::chrono::seconds(120));

private:
    int FPid = -1;
    std::optional<int> FCode;  // once it has ended
};
#endif

// The virtual-device tool with Args, run to its end.
TProgramResult RunTool(const std::vector<std::string>& Args);
std::string ToolPath();
