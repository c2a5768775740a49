#include "host/DefaultHome.h"

#include <array>
#include <iterator>
#include <string_view>

bool IsSystemFolder(const std::filesystem::path& Folder) {
    const std::filesystem::path folder = Folder.lexically_normal();
    if (!folder.is_absolute()) return false;
    if (folder == folder.root_path()) return true;
    static constexpr std::array<std::string_view, 10> Tops = {"bin",    "sbin", "lib", "lib32", "lib64",
                                                              "libx32", "usr",  "opt", "etc",   "boot"};
    const std::string top = std::next(folder.begin())->string();  // the name after the root
    for (const std::string_view name : Tops) {
        if (top == name) return true;
    }
    return false;
}

std::string ProgramFolderRefusal(const std::filesystem::path& Folder, bool Writable) {
    const char* why = IsSystemFolder(Folder) ? "is a system folder"
                      : Writable             ? nullptr
                                             : "cannot be written";
    if (why == nullptr) return "";
    return "the program's folder " + Folder.string() + " " + why +
           ", so it cannot be the home folder (Option.ini, the daily logs, the database); choose one with "
           "--home DIR, for example --home /var/lib/keybridge/desk1";
}
