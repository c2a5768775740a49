#include "host/FolderDevice.h"

#include "base/IniFile.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"

namespace {
constexpr const char* FolderKey = "Folder";
}

std::string DeviceFolderSetting(const std::string& Section) {
    return TIniFile(SysOption->FileName).ReadString(Section, FolderKey, "");
}

void SetDeviceFolderSetting(const std::string& Section, const std::string& Folder) {
    TIniFile(SysOption->FileName).WriteString(Section, FolderKey, Folder);
}

std::filesystem::path ConfiguredDeviceFolder(const std::string& Section) {
    const std::filesystem::path folder = DeviceFolderSetting(Section);
    if (folder.empty() || folder.is_absolute()) return folder;
    return std::filesystem::path(SysOption->FileName).parent_path() / folder;
}

std::chrono::milliseconds FolderDeviceLimit() {
    return std::chrono::seconds(Option->DeviceTimeoutSeconds);
}
