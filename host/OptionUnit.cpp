#include "host/OptionUnit.h"

#include <array>
#include <stdexcept>

#include "base/IniFile.h"
#include "base/PathText.h"
#include "base/ThreadRules.h"

namespace {

using TText = TTextSetting<TOption>;
using TInteger = TIntegerSetting<TOption>;
constexpr const char* Door = "DoorlockOption";
constexpr bool ReadOnly = false;

// Every key of TOption with its one default and its range.
constexpr TSetting<TOption> Rows[] = {
    {Door, "PortName", TText{&TOption::PortName, "COM1"}},
    {Door, "AppPath", TText{&TOption::AppPath, ""}},
    {Door, "DoorlockType", TText{&TOption::DoorlockType, "RF"}},
    {Door, "DbType", TInteger{&TOption::DbType, 0}},
    {Door, "Library", TText{&TOption::Library, ""}, ReadOnly},
    {Door, "DeviceTimeoutSeconds",
     TInteger{&TOption::DeviceTimeoutSeconds, 20, 1, TOption::MaxTimeoutSeconds}, ReadOnly},
    {Door, "EncoderHost", TText{&TOption::EncoderHost, ""}, ReadOnly},
    {Door, "EncoderKeyFile", TText{&TOption::EncoderKeyFile, ""}, ReadOnly},
};

}  // namespace

std::span<const TSetting<TOption>> TOption::Settings() {
    return Rows;
}

TOption::TOption(std::string FileName) : FileName(std::move(FileName)) {
    SetSettingDefaults(*this, Settings());
}

void TOption::Load() {
    const TIniFile ini(PathFromUtf8(FileName));
    ReadSettings(ini, *this, Settings());
    LoadWarnings = ini.Warnings();
    LoadError = ini.ReadProblem();
}

void TOption::Save() {
    AssertMainThread();
    // The fields hold defaults, not what the file holds: writing them would replace the settings.
    if (!LoadError.empty()) throw std::runtime_error(TIniFile::WriteRefusal(LoadError));
    TIniFile ini(PathFromUtf8(FileName));
    WriteSettings(ini, *this, Settings());
}

int TOption::PortIndexOf(const std::string& PortName) {
    static const std::array<const char*, 6> names = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (PortName == names[i]) return static_cast<int>(i);
    }
    return -1;
}
