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
    const char* why = IsSystemFolder(Folder) ? "is a system folder"
                      : Writable             ? nullptr
                                             : "cannot be written";
    if (why == nullptr) return "";
    return "the program's folder " + PathToUtf8(Folder) + " " + why +
           ", so it cannot be the home folder (Option.ini, the daily logs, the database); choose one with "
           "--home DIR, for example --home " +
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
            "the home folder " + PathToUtf8(*installed) + " of a keybridge installed in " +
                PathToUtf8(ProgramFolder) +
                " does not exist; the installer makes it, or choose another one with --home DIR"};
}

std::string HomeOptionHelp() {
    const std::optional<fs::path> installed = InstalledHome();
    return std::string(
               "  --home DIR   folder of Option.ini, the daily log and Client.mdb (default: the program's "
               "folder,\n"
               "               unless it is a system folder or cannot be written") +
           (installed ? "; for a program installed\n               among the system's programs " +
                            PathToUtf8(*installed)
                      : "") +
           "); one serving process per home\n";
}
