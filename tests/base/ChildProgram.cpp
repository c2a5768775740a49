// test-child: a program for the tests of starting programs, doing what its first argument says.
//   print ARGS...   each further argument on a line of its own, in brackets
//   env NAMES...    NAME=value, or "NAME unset", a line each
//   copy            standard input to standard output
//   errors TEXT     TEXT on standard error, then "out" on standard output
//   exit N          ends with exit code N
//   folder          the working folder
//   await-stop      "waiting" once it waits for a stop request; "stopped" and exit code 7 once one came
//   sleep           sleeps for an hour, hearing no stop request of its own

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/Os.h"
#include "base/PathText.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = Os::Arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string& command = args[1];
    if (command == "print") {
        for (std::size_t i = 2; i < args.size(); ++i) std::cout << "[" << args[i] << "]\n";
    } else if (command == "env") {
        for (std::size_t i = 2; i < args.size(); ++i) {
            const char* value = std::getenv(args[i].c_str());
            std::cout << args[i] << (value ? "=" + std::string(value) : std::string(" unset")) << "\n";
        }
    } else if (command == "copy") {
        for (std::string line; std::getline(std::cin, line);) std::cout << line << "\n";
    } else if (command == "errors" && args.size() == 3) {
        std::cerr << args[2] << std::endl;
        std::cout << "out" << std::endl;
    } else if (command == "exit" && args.size() == 3) {
        return std::stoi(args[2]);
    } else if (command == "folder") {
        std::cout << PathToUtf8(std::filesystem::current_path()) << "\n";
    } else if (command == "await-stop") {
        Os::BlockStopSignals();
        Os::TStopWait stop;
        std::cout << "waiting" << std::endl;
        if (!stop.Wait()) return 1;
        std::cout << "stopped" << std::endl;
        return 7;
    } else if (command == "sleep") {
        std::this_thread::sleep_for(std::chrono::hours(1));
    } else {
        return 2;
    }
    return 0;
}
