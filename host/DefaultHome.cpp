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
    const char* why = IsSystemFolder(Folder) ? "是系统文件夹" : Writable ? nullptr : "无法写入";
    if (why == nullptr) return "";
    return "本程序所在的文件夹 " + Folder.string() + " " + why +
           "，不能作为主目录（Option.ini、每日日志和数据库所在的文件夹）；请用 --home DIR 指定一个，例如 "
           "--home /var/lib/keybridge/desk1";
}
