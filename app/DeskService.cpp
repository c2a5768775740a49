#include "app/DeskService.h"

#include <iostream>

#include "base/ThreadRules.h"

const Service::TProgram DeskService{
    .Command = "keybridge",
    .Name = "Keybridge",
    .DisplayName = "keybridge 接口服务器",
    .Description = "keybridge 酒店接口服务器：酒店管理系统（PMS）经 TCP 在门锁发卡器上发卡、读卡和注销卡",
    .Unit = "keybridge",
    .Homes = "/var/lib/keybridge",
};

TServiceCommand ServiceCommandWord(std::string_view FirstArgument) {
    if (FirstArgument == "install") return TServiceCommand::Install;
    if (FirstArgument == "uninstall") return TServiceCommand::Uninstall;
    return TServiceCommand::None;
}

std::string ServiceUsageLines() {
    if (Service::CommandsRefused(DeskService)) return "";
    return "       keybridge install [--name NAME] --home DIR [--kind KIND] [--port N]\n"
           "       keybridge uninstall [--name NAME]\n";
}

std::string ServiceUsageNotes() {
    if (Service::CommandsRefused(DeskService))
        return "As a service, the systemd unit keybridge@.service runs it: systemctl enable --now\n"
               "keybridge@NAME serves /var/lib/keybridge/NAME.\n";
    return "install (as an administrator) registers the Windows service Keybridge, which starts at boot and\n"
           "runs as LocalSystem without a logged-in user: this program with --service and the options given\n"
           "(--service is for the service manager only). It checks the home as --check does first, and\n"
           "installs nothing when a line is a problem. --name NAME installs the service Keybridge@NAME, one\n"
           "per desk (NAME: 1 to 32 letters, digits, - and _), each with a home and a port of its own.\n"
           "Start it with 'sc start Keybridge@NAME'; a stop answers the requests under way first, as\n"
           "Ctrl+C does. uninstall [--name NAME] stops the service (waiting at most 10 s) and removes it;\n"
           "its home stays.\n";
}

int InstallDeskService(std::string_view Instance, const std::vector<std::filesystem::path>& Arguments,
                       const std::function<int()>& Check) {
    if (Check() != 0) {
        std::cerr << "keybridge: 服务没有安装：先解决上面的问题（keybridge --home DIR --check 再看一遍）\n";
        return 1;
    }
    return Service::Install(DeskService, Instance, Arguments);
}

int RunDeskService(std::string_view Instance,
                   const std::function<int(const std::function<void()>& Started)>& Serve) {
    return Service::Run(DeskService, Instance, [&](const std::function<void()>& Started) {
        const TMainThreadStandIn standIn;
        return Serve(Started);
    });
}
