#include "host/FolderDevice.h"

#include "base/IniFile.h"
#include "base/PathText.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"

namespace {
constexpr const char* FolderKey = "Folder";
}

std::string DeviceFolderSetting(const std::string& Section) {
    return TIniFile(PathFromUtf8(SysOption->FileName)).ReadString(Section, FolderKey, "");
}

void SetDeviceFolderSetting(const std::string& Section, const std::string& Folder) {
    TIniFile(PathFromUtf8(SysOption->FileName)).WriteString(Section, FolderKey, Folder);
}

std::filesystem::path ConfiguredDeviceFolder(const std::string& Section) {
    const std::filesystem::path folder = PathFromUtf8(DeviceFolderSetting(Section));
    if (folder.empty() || folder.is_absolute()) return folder;
    return PathFromUtf8(SysOption->FileName).parent_path() / folder;
}

std::chrono::milliseconds FolderDeviceLimit() {
    return std::chrono::seconds(Option->DeviceTimeoutSeconds);
}
