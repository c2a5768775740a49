#pragma once
// keybridge as a service of the system, one per desk, over the shared service seam (base/Service.h): the
// service's names, and the commands install, uninstall and --service of keybridge's command line. On
// POSIX the systemd template unit keybridge@.service does this job, and the commands refuse. Main thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Service.h"

// keybridge's services: Keybridge for the default instance, Keybridge@NAME for the desk NAME.
extern const Service::TProgram DeskService;

enum class TServiceCommand { None, Install, Uninstall, Run };

// The command that FirstArgument names: install, uninstall, or None for anything else.
TServiceCommand ServiceCommandWord(std::string_view FirstArgument);

// The help's part of the service commands: how to call them where the system has them, or where systemd
// runs the service instead.
std::string ServiceUsageLines();
std::string ServiceUsageNotes();

// Runs Check (keybridge --check's status lines: 0 when none is a problem) and registers Instance's
// service only when it passes; the service runs this program with Arguments. The exit code.
int InstallDeskService(std::string_view Instance, const std::vector<std::filesystem::path>& Arguments,
                       const std::function<int()>& Check);

// Runs Serve as Instance's service under the service manager, Serve's thread standing in for the main
// thread, which waits in the manager's dispatcher meanwhile. Serve calls Started once it serves. The exit
// code.
int RunDeskService(std::string_view Instance,
                   const std::function<int(const std::function<void()>& Started)>& Serve);
