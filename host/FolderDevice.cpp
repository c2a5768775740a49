#include "host/FolderDevice.h"

#include "base/IniFile.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"

std::filesystem::path ConfiguredDeviceFolder(const std::string& Section) {
    const std::filesystem::path optionFile = SysOption->FileName;
    const std::filesystem::path folder = TIniFile(optionFile).ReadString(Section, "Folder", "");
    if (folder.empty() || folder.is_absolute()) return folder;
    return optionFile.parent_path() / folder;
}

std::chrono::milliseconds FolderDeviceLimit() {
    return std::chrono::seconds(Option->DeviceTimeoutSeconds);
}
