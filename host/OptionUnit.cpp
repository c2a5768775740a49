#include "host/OptionUnit.h"

#include <array>

#include "host/IniFile.h"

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
    DeviceTimeoutSeconds = ini.ReadInteger(Section, "DeviceTimeoutSeconds", 20);
    if (DeviceTimeoutSeconds <= 0) DeviceTimeoutSeconds = 20;
    LoadWarnings = ini.Warnings();
}

void TOption::Save() {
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
