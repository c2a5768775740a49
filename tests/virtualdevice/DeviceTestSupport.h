#pragma once
// What the virtual device tests share: the journal of a device folder and the virtual-device tool run as
// a process of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/TestHome.h"

// The journal's lines without their time stamps. A line whose time is not "yyyy-mm-dd hh:nn:ss.zzz"
// followed by '|' comes back whole after "no time: ", so a comparison shows it.
std::vector<std::string> JournalEntries(const std::filesystem::path& Folder);

struct TProgramResult {
    int ExitCode = -1;  // 128 + signal when it was killed
    std::string Out, Err;
};

// A process with its standard output and error in files of a folder of its own. Every wait is bounded: a
// process still running then is killed.
class TProgram {
public:
    // Starts the program Args[0].
    explicit TProgram(const std::vector<std::string>& Args);
    // Forks a child that runs Work and exits with its result.
    explicit TProgram(const std::function<int()>& Work);
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // True once the process has ended.
    bool Ended();
    TProgramResult Wait(std::chrono::seconds Timeout = std::chrono::seconds(120));

private:
    TTempDir FDir;
    pid_t FPid = -1;
    std::optional<int> FCode;  // once it has ended
};

// The virtual-device tool with Args, run to its end.
TProgramResult RunTool(const std::vector<std::string>& Args);
std::string ToolPath();
