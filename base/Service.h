#pragma once
// A program as a service of the system, which starts it at boot without a logged-in user: one service per
// instance, so that one PC runs several (a desk PC with two encoders, two desks on one PC). On Windows
// (ServiceWindows.cpp) a service of the service control manager, which runs the program's file with the
// arguments given at its install; on POSIX (ServicePosix.cpp) systemd's template units do that job
// (NAME@INSTANCE.service), and the commands here refuse. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Service {

// What names a program's services, its own and the same for every instance.
struct TProgram {
    std::string Command;      // the program's name in messages and in the commands it shows: "encoder-host"
    std::string Name;         // the Windows service of the default instance: "KeybridgeEncoderHost"
    std::string DisplayName;  // "keybridge 发卡器主机"
    std::string Description;
    std::string Unit;   // systemd's template unit, without "@.service": "keybridge-encoder-host"
    std::string Homes;  // where that unit keeps an instance's home, INSTANCE below it
};

// An instance's name: empty for the default instance, else 1 to 32 letters, digits, '-' and '_' (the same
// on every system, in a service's name, a unit's and a folder's). What is wrong with Instance for a
// person, or nothing.
std::optional<std::string> InstanceProblem(std::string_view Instance);

// The service of Instance: Program.Name for the default instance, else Program.Name@Instance.
std::string ServiceName(const TProgram& Program, std::string_view Instance);

// The command that names Instance for the program's service commands: "" or " --name INSTANCE".
std::string InstanceOption(std::string_view Instance);

// Why this system has no service commands (a message for a person that names the systemd unit
// instead), or nothing where it has them.
std::optional<std::string> CommandsRefused(const TProgram& Program);

// Registers Instance's service: the program's own file with Arguments (each in the system's text, as a
// path holds it, so that a folder's name keeps every character), started at boot as LocalSystem, started
// again after a failure. Checks nothing of the program's own: the caller does that first. Says what it
// did, or what is wrong, on the console; returns the exit code (0, 1 on a failure, 2 for arguments that
// cannot be written).
int Install(const TProgram& Program, std::string_view Instance,
            const std::vector<std::filesystem::path>& Arguments);

// Stops Instance's service (waiting 10 s at most) and removes it; returns the exit code.
int Uninstall(const TProgram& Program, std::string_view Instance);

// Runs Serve as Instance's service, under the service manager, until it returns, and returns its exit
// code. Serve calls Started once it serves (the manager then says the service runs). A stop from the
// manager is a stop request of the process (Os::RequestStop), which Serve waits for. Refuses (2) in a
// process that the service manager did not start.
int Run(const TProgram& Program, std::string_view Instance,
        const std::function<int(const std::function<void()>& Started)>& Serve);

}  // namespace Service
