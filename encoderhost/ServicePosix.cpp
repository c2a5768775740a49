// No service commands here: systemd's template unit runs the host as a service.

#include "encoderhost/Service.h"

namespace {

// The caller puts "encoder-host: " before this and a newline after it, so it holds neither.
const char* const Refusal =
    "install, uninstall and --service are for Windows; on this system the systemd unit "
    "keybridge-encoder-host@.service runs the host as a service "
    "(systemctl enable --now keybridge-encoder-host@NAME, home /var/lib/keybridge-encoder-host/NAME)";

}  // namespace

TServiceUsage ServiceUsage() {
    // The empty synopsis leaves --help without lines for service commands.
    return {"",
            "SIGINT or SIGTERM stops the host after the call under way has been answered. As a service, the\n"
            "systemd unit keybridge-encoder-host@.service runs it: systemctl enable --now\n"
            "keybridge-encoder-host@NAME serves /var/lib/keybridge-encoder-host/NAME.\n"};
}

std::optional<std::string> ServiceCommandsRefused() {
    return Refusal;
}

// The command line parser exits with ServiceCommandsRefused's text before main can call these
// three; 2 is that refusal's exit code too.
int InstallService(const THostOptions&) {
    return 2;
}
int UninstallService() {
    return 2;
}
int RunService(const THostOptions&) {
    return 2;
}
