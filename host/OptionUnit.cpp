#include "host/OptionUnit.h"

#include <array>
#include <stdexcept>

#include "base/IniFile.h"

namespace {
const std::string Section = "DoorlockOption";
}

TOption::TOption(std::string FileName) : FileName(std::move(FileName)) {}

void TOption::Load() {
    const TIniFile ini(FileName);
    PortName = ini.ReadString(Section, "PortName", "COM1");
    AppPath = ini.ReadString(Section, "AppPath", "");
    DoorlockType = ini.ReadString(Section, "DoorlockType", "RF");
    DbType = ini.ReadInteger(Section, "DbType", 0);
    Library = ini.ReadString(Section, "Library", "");
    DeviceTimeoutSeconds = ini.ReadInteger(Section, "DeviceTimeoutSeconds", 20, 1, MaxTimeoutSeconds);
    LoadWarnings = ini.Warnings();
    LoadError = ini.ReadProblem();
}

void TOption::Save() {
    // The fields hold defaults, not what the file holds: writing them would replace the settings.
    if (!LoadError.empty()) throw std::runtime_error(TIniFile::WriteRefusal(LoadError));
    TIniFile ini(FileName);
    ini.WriteString(Section, "PortName", PortName);
    ini.WriteString(Section, "AppPath", AppPath);
    ini.WriteString(Section, "DoorlockType", DoorlockType);
    ini.WriteInteger(Section, "DbType", DbType);
}

int TOption::PortIndex() const {
    static const std::array<const char*, 6> names = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (PortName == names[i]) return static_cast<int>(i);
    }
    return -1;
}
