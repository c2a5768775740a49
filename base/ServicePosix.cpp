// No service commands on POSIX: systemd's template units run the programs as services, one instance each.

#include "base/Service.h"

namespace Service {

std::optional<std::string> CommandsRefused(const TProgram& Program) {
    return "install、uninstall 和 --service 只用于 Windows；在这个系统上由 systemd 的模板单元 " +
           Program.Unit + "@.service 把它作为服务运行（systemctl enable --now " + Program.Unit +
           "@NAME，主目录 " + Program.Homes + "/NAME）";
}

int Install(const TProgram&, std::string_view, const std::vector<std::filesystem::path>&) {
    return 2;
}

int Uninstall(const TProgram&, std::string_view) {
    return 2;
}

int Run(const TProgram&, std::string_view, const std::function<int(const std::function<void()>&)>&) {
    return 2;
}

}  // namespace Service
