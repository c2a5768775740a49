#include "tests/virtualdevice/DeviceTestSupport.h"

#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/PathText.h"
#include "tests/base/ProgramRun.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

std::vector<std::string> JournalEntries(const std::filesystem::path& Folder) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\|)");
    std::vector<std::string> entries;
    std::istringstream in(ReadFileBytes(Folder / "journal.txt"));
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        entries.push_back(std::regex_search(line, match, stamp) ? match.suffix().str() : "no time: " + line);
    }
    return entries;
}

TProgram::TProgram(const std::vector<std::string>& Args) {
    std::error_code error;
    FProcess = Os::TChildProcess::Start({.Program = PathFromUtf8(Args.at(0)),
                                         .Arguments = {Args.begin() + 1, Args.end()},
                                         .Output = FDir.Path() / "out",
                                         .Errors = FDir.Path() / "err"},
                                        error);
    if (error) throw std::runtime_error("cannot start " + Args[0] + ": " + error.message());
}

bool TProgram::Ended() {
    return FProcess.Wait(std::chrono::milliseconds(0)).has_value();
}

TProgramResult TProgram::Wait(std::chrono::seconds Timeout) {
    std::optional<int> code = FProcess.Wait(Timeout);
    if (!code) {
        FProcess.Kill();
        code = FProcess.Wait(std::chrono::milliseconds(0));
    }
    return {code.value_or(-1), ReadFileBytes(FDir.Path() / "out"), ReadFileBytes(FDir.Path() / "err")};
}

#ifndef _WIN32
TForkedWork::TForkedWork(const std::function<int()>& Work) {
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("cannot fork");
    if (FPid == 0) {
        int code = 1;
        try {
            code = Work();
        } catch (...) {
        }
        _exit(code);
    }
}

TForkedWork::~TForkedWork() {
    if (!Ended()) {
        ::kill(FPid, SIGKILL);
        while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool TForkedWork::Ended() {
    if (FCode) return true;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(FPid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return false;
    FCode = done < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

int TForkedWork::Wait(std::chrono::seconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= deadline) ::kill(FPid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *FCode;
}
#endif

std::string ToolPath() {
    return BuildProgram("virtual-device");
}

TProgramResult RunTool(const std::vector<std::string>& Args) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return TProgram(argv).Wait();
}
