/*
 * Fills a settings struct from the host's ini file by way of a table: each row ties one key of the
 * section to a field, with the default and, for numbers, the bounds. ReadHostSettings lets
 * ReadSettings apply the rows, then adds the file's findings.
 */
#include "encoderhost/HostSettings.h"

#include "base/IniFile.h"
#include "base/SettingsTable.h"
#include "link/RemoteEncoder.h"

namespace {

using TText = TTextSetting<THostSettings>;
using TInteger = TIntegerSetting<THostSettings>;
constexpr const char* Section = "EncoderHost";

// The 0 that lets the system choose a port comes only from --port.
const TSetting<THostSettings> Rows[] = {
    {Section, "Port", TInteger{&THostSettings::Port, DefaultEncoderHostPort, 1, 65535}},
    {Section, "KeyFile", TText{&THostSettings::KeyFile, ""}},
    {Section, "Library", TText{&THostSettings::Library, ""}},
    {Section, "MaxConnections", TInteger{&THostSettings::MaxConnections, 16, 1, 1000}},
};

}  // namespace

THostSettings ReadHostSettings(const std::filesystem::path& Home) {
    const TIniFile ini(Home / HostSettingsFileName);
    THostSettings settings;
    ReadSettings(ini, settings, Rows);
    settings.Warnings = ini.Warnings();
    settings.ReadProblem = ini.ReadProblem();
    return settings;
}
