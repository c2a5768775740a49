#include "doorlock/EncoderOption.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "base/IniFile.h"
#include "base/PathText.h"
#include "base/SettingsTable.h"
#include "base/StrUtils.h"
#include "base/ThreadRules.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "icdll/IcdllLibrary.h"

namespace {

// The keys of [DoorlockOption] that describe its encoder, and so the keys of every [EncoderN].
constexpr std::array<std::string_view, 6> EncoderKeys = {
    "PortName", "AppPath", "Library", "EncoderHost", "EncoderKeyFile", "DeviceTimeoutSeconds"};
constexpr std::string_view SectionPrefix = "Encoder";

bool IsEncoderKey(const std::string& Key) {
    return std::any_of(EncoderKeys.begin(), EncoderKeys.end(),
                       [&](std::string_view Known) { return SameText(Key, std::string(Known)); });
}

// TOption's rows of the encoder keys, for Section: one default and one range per key, whatever section.
std::vector<TSetting<TOption>> EncoderRows(const std::string& Section) {
    std::vector<TSetting<TOption>> rows;
    for (TSetting<TOption> row : TOption::Settings()) {
        if (!IsEncoderKey(row.Key)) continue;
        row.Section = Section.c_str();
        rows.push_back(row);
    }
    return rows;
}

TEncoderOption FromOption(const TOption& Read, std::int32_t Number) {
    return {.Number = Number,
            .FileName = Read.FileName,
            .PortName = Read.PortName,
            .AppPath = Read.AppPath,
            .Library = Read.Library,
            .EncoderHost = Read.EncoderHost,
            .EncoderKeyFile = Read.EncoderKeyFile,
            .DeviceTimeoutSeconds = Read.DeviceTimeoutSeconds};
}

// What a section name says: an encoder's number, none (not an encoder section at all), or 0 for a name
// that looks like one but names no encoder.
std::optional<std::int32_t> SectionNumber(const std::string& Section) {
    if (Section.size() <= SectionPrefix.size() ||
        !SameText(Section.substr(0, SectionPrefix.size()), std::string(SectionPrefix)))
        return std::nullopt;
    const std::string rest = Section.substr(SectionPrefix.size());
    if (rest.find_first_not_of("0123456789 \t") != std::string::npos) return std::nullopt;  // [EncoderHost]
    const bool digits = rest.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || rest.front() == '0' || rest.size() > 3) return 0;
    return std::stoi(rest);
}

}  // namespace

std::string TEncoderOption::Section() const {
    return Number == 1 ? "DoorlockOption" : std::string(SectionPrefix) + std::to_string(Number);
}

std::string EncoderName(std::int32_t Number) {
    return Number == 1 ? "门锁发卡器" : "门锁发卡器 " + std::to_string(Number);
}

std::string TEncoderOption::DeviceName() const {
    return EncoderName(Number);
}

int TEncoderOption::PortIndex() const {
    return TOption::PortIndexOf(PortName);
}

std::filesystem::path TEncoderOption::Home() const {
    return PathFromUtf8(FileName).parent_path();
}

std::string TEncoderOption::LibraryFile() const {
    return Library.empty() ? ShippedIcdllPath() : LibraryInHome(Home(), Library);
}

TEncoderOption EncoderOneOption() {
    AssertMainThread();
    return FromOption(*Option, 1);
}

TEncoderOption DefaultEncoderOption(std::int32_t Number) {
    return FromOption(TOption(""), Number);
}

TEncoderSections ReadEncoderSections(const std::string& FileName) {
    const TIniFile ini(PathFromUtf8(FileName));
    TEncoderSections read;
    std::set<std::int32_t> seen;
    for (const std::string& section : ini.Sections()) {
        const std::optional<std::int32_t> number = SectionNumber(section);
        if (!number) continue;
        const std::string named = "Option.ini [" + section + "] ";
        if (*number == 1) {
            read.Warnings.push_back(named + "没有作用：门锁发卡器 1 由 [DoorlockOption] 设置");
            continue;
        }
        if (*number == 0) {
            read.Warnings.push_back(named + "不是发卡器的节名（[Encoder2] 至 [Encoder" +
                                    std::to_string(MaxEncoderNumber) + "]），没有作用");
            continue;
        }
        if (!seen.insert(*number).second) {
            read.Warnings.push_back(named + "重复，没有作用：发卡器 " + std::to_string(*number) +
                                    " 用第一个这样的节");
            continue;
        }
        for (const std::string& key : ini.Keys(section)) {
            if (IsEncoderKey(key)) continue;
            read.Warnings.push_back(named + key +
                                    " 不是发卡器的键，没有作用（发卡器的键: PortName、AppPath、Library、"
                                    "EncoderHost、EncoderKeyFile、DeviceTimeoutSeconds）");
        }
        TOption values(FileName);  // every key's own default
        ReadSettings(ini, values, EncoderRows(section));
        read.Encoders.push_back(FromOption(values, *number));
    }
    read.Warnings.insert(read.Warnings.end(), ini.Warnings().begin(), ini.Warnings().end());
    std::sort(read.Encoders.begin(), read.Encoders.end(),
              [](const TEncoderOption& A, const TEncoderOption& B) { return A.Number < B.Number; });
    return read;
}
