#include "host/DefaultHome.h"

#include <system_error>

#include "base/Os.h"
#include "base/PathText.h"

namespace fs = std::filesystem;

bool IsSystemFolder(const fs::path& Folder) {
    const fs::path folder = Folder.lexically_normal();
    if (!folder.is_absolute()) return false;
    if (folder.relative_path().empty()) return true;  // a root
    for (const fs::path& system : Os::SystemFolders()) {
        auto name = folder.begin();
        auto systemName = system.begin();
        for (; systemName != system.end() && !systemName->empty(); ++name, ++systemName) {
            if (name == folder.end() || !Os::SameFileName(*name, *systemName)) break;
        }
        if (systemName == system.end() || systemName->empty()) return true;
    }
    return false;
}

std::optional<fs::path> InstalledHome() {
    const std::optional<fs::path> data = Os::ProgramDataFolder();
    if (!data) return std::nullopt;
    return *data / "keybridge" / "desk1";
}

std::string ProgramFolderRefusal(const fs::path& Folder, bool Writable) {
    const char* why = IsSystemFolder(Folder) ? "是系统文件夹" : Writable ? nullptr : "无法写入";
    if (why == nullptr) return "";
    return "本程序所在的文件夹 " + PathToUtf8(Folder) + " " + why +
           "，不能作为主目录（Option.ini、每日日志和数据库所在的文件夹）；请用 --home DIR 指定一个，例如 "
           "--home " +
           PathToUtf8(InstalledHome().value_or("/var/lib/keybridge/desk1"));
}

TDefaultHome DefaultHome(const fs::path& ProgramFolder, bool Writable) {
    const std::optional<fs::path> installed = InstalledHome();
    if (!installed || !IsSystemFolder(ProgramFolder)) {
        std::string refusal = ProgramFolderRefusal(ProgramFolder, Writable);
        return {refusal.empty() ? ProgramFolder : fs::path(), std::move(refusal)};
    }
    std::error_code ec;
    if (fs::is_directory(*installed, ec)) return {*installed, ""};
    return {{},
            "安装在 " + PathToUtf8(ProgramFolder) + " 的 keybridge 的主目录 " + PathToUtf8(*installed) +
                " 不存在；安装程序会建好它，或者用 --home DIR 另选一个"};
}

std::string HomeOptionHelp() {
    const std::optional<fs::path> installed = InstalledHome();
    return std::string(
               "  --home DIR   Option.ini、每日日志和 Client.mdb 所在的文件夹（默认: 本程序所在的文件夹，\n"
               "               除非它是系统文件夹或无法写入") +
           (installed ? "；装在系统的程序文件夹中时为\n               " + PathToUtf8(*installed) : "") +
           "）；一个主目录只能由一个服务进程使用\n";
}
