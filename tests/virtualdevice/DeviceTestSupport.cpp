#include "tests/virtualdevice/DeviceTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (FDir.Path() / "out").string(), err = (FDir.Path() / "err").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + Args[0]);
}

TProgram::TProgram(const std::function<int()>& Work) {
    FPid = fork();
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

TProgram::~TProgram() {
    if (!Ended()) {
        kill(FPid, SIGKILL);
        while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool TProgram::Ended() {
    if (FCode) return true;
    int status = 0;
    pid_t done;
    while ((done = waitpid(FPid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return false;
    FCode = done < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

TProgramResult TProgram::Wait(std::chrono::seconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= deadline) kill(FPid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {*FCode, ReadFileBytes(FDir.Path() / "out"), ReadFileBytes(FDir.Path() / "err")};
}

std::string ToolPath() {
    return std::string(KEYBRIDGE_BIN_DIR) + "/virtual-device";
}

TProgramResult RunTool(const std::vector<std::string>& Args) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return TProgram(argv).Wait();
}
