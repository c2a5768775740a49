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
        return "作为服务时由 systemd 单元 keybridge@.service 运行它: systemctl enable --now keybridge@NAME\n"
               "服务 /var/lib/keybridge/NAME。\n";
    return "install（以管理员身份）注册 Windows 服务 Keybridge，它在开机时启动，不需要用户登录，以 "
           "LocalSystem\n"
           "运行: 本程序加 --service 和给出的选项（--service 只供服务管理器使用）。注册之前它先像 --check\n"
           "那样检查主目录，有问题时什么也不注册。--name NAME 安装服务 Keybridge@NAME，每个前台一个（NAME:\n"
           "1 到 32 个字母、数字、- 和 _），各有自己的主目录和端口。用 'sc start Keybridge@NAME' 启动它；\n"
           "停止时先应答进行中的请求，和 Ctrl+C 一样。uninstall [--name NAME] 停止服务（最多等 10 秒）并\n"
           "删除它；它的主目录保留。\n";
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
