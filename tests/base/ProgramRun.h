#pragma once
// Programs of this build run by the tests, on every system: where they are, and one run to its end with a
// limit (base/Os.h's TChildProcess).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The file of a program of this build (e.g. "keybridge"), which lies beside the test program: UTF-8 text.
std::string BuildProgram(const std::string& Name);

struct TProgramRun {
    int ExitCode;  // on POSIX 128 + the signal that ended it
    std::string Stdout;
    std::string Stderr;
};

struct TRunOptions {
    std::optional<std::string> Input{};  // standard input's bytes; none: an empty input
    std::optional<std::filesystem::path> WorkingFolder{};
    std::vector<std::pair<std::string, std::optional<std::string>>> Environment{};  // as TProgramStart's
    std::chrono::milliseconds Limit = std::chrono::seconds(60);
};

// Runs Command (a program's file, then its arguments) to its end. Throws std::runtime_error when it cannot
// be started, or when it still runs after the limit (it is killed then).
TProgramRun RunProgram(const std::vector<std::string>& Command, const TRunOptions& Options = {});
