#pragma once
// The encoder host as a service of the system, which starts it at boot without a logged-in user. On Windows
// (ServiceWindows.cpp) a service of the service control manager; on POSIX (ServicePosix.cpp) systemd's
// template unit keybridge-encoder-host@.service does that job, and these commands refuse. Main thread only.

#include <optional>
#include <string>

#include "encoderhost/HostRun.h"

// What --help says about the commands below and about stopping the host, on this system.
struct TServiceUsage {
    const char* Synopsis;  // lines after "Usage: ...", each "       encoder-host ...\n"; may be empty
    const char* Notes;     // the last paragraph
};
TServiceUsage ServiceUsage();

// Why this system has no service commands (the message for a person), or nothing when it has them.
std::optional<std::string> ServiceCommandsRefused();

// Registers the service that runs this program with --service and Options, after CheckHost found no
// problem. Says what it did, or what is wrong, on the console; returns the exit code.
int InstallService(const THostOptions& Options);

// Stops the service (waiting a few seconds at most) and removes it; returns the exit code.
int UninstallService();

// Runs the host (RunHost) as the service, under the service manager, until the manager stops it; returns
// the exit code. Refuses (2) in a process that the service manager did not start.
int RunService(const THostOptions& Options);
