#pragma once
// Settings as one table: a row per key of an INI file gives its section, key, type, its one default, the
// range an integer must fall in, and the field that holds it. A settings class reads and writes its keys
// only by walking its rows, so a key is named, typed and defaulted in one place. The rows hold literals
// and member pointers only, so a table can be constexpr and is ready before any static object uses it.
// Threads: as TIniFile.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "base/IniFile.h"

template <class TOwner>
struct TTextSetting {
    std::string TOwner::*Field;
    const char* Default;
};

template <class TOwner>
struct TIntegerSetting {
    std::int32_t TOwner::*Field;
    std::int32_t Default;
    // A value outside Min..Max gives the default, with TIniFile's warning.
    std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    std::int32_t Max = std::numeric_limits<std::int32_t>::max();
};

template <class TOwner>
struct TBoolSetting {
    bool TOwner::*Field;
    bool Default;
};

template <class TOwner>
struct TSetting {
    const char* Section;
    const char* Key;
    std::variant<TTextSetting<TOwner>, TIntegerSetting<TOwner>, TBoolSetting<TOwner>> Value;
    bool Saved = true;  // false: read at start only; a save leaves the key as the file has it
};

// A table: the owner is deduced from the object, so an array of rows passes as it is.
template <class TOwner>
using TSettingRows = std::type_identity_t<std::span<const TSetting<TOwner>>>;

namespace SettingsTableDetail {
template <class... F>
struct TOverload : F... {
    using F::operator()...;
};
template <class... F>
TOverload(F...) -> TOverload<F...>;  // for compilers without deduction for aggregates
}  // namespace SettingsTableDetail

// Every row's field takes its default.
template <class TOwner>
void SetSettingDefaults(TOwner& Owner, TSettingRows<TOwner> Rows) {
    for (const TSetting<TOwner>& row : Rows)
        std::visit([&](const auto& s) { Owner.*s.Field = s.Default; }, row.Value);
}

// Reads the rows in their order, one key at a time: a missing key gives its default, and so does an
// integer or boolean that does not parse or an integer out of range (each with a warning in Ini).
template <class TOwner>
void ReadSettings(const TIniFile& Ini, TOwner& Owner, TSettingRows<TOwner> Rows) {
    using namespace SettingsTableDetail;
    for (const TSetting<TOwner>& row : Rows) {
        std::visit(TOverload{
                       [&](const TTextSetting<TOwner>& s) {
                           Owner.*s.Field = Ini.ReadString(row.Section, row.Key, s.Default);
                       },
                       [&](const TIntegerSetting<TOwner>& s) {
                           Owner.*s.Field = Ini.ReadInteger(row.Section, row.Key, s.Default, s.Min, s.Max);
                       },
                       [&](const TBoolSetting<TOwner>& s) {
                           Owner.*s.Field = Ini.ReadBool(row.Section, row.Key, s.Default);
                       },
                   },
                   row.Value);
    }
}

// Writes one row's field: text unchanged, integers in decimal, booleans as 1 or 0. Raises as TIniFile.
template <class TOwner>
void WriteSetting(TIniFile& Ini, const TOwner& Owner, const TSetting<TOwner>& Row) {
    using namespace SettingsTableDetail;
    std::visit(
        TOverload{
            [&](const TTextSetting<TOwner>& s) { Ini.WriteString(Row.Section, Row.Key, Owner.*s.Field); },
            [&](const TIntegerSetting<TOwner>& s) { Ini.WriteInteger(Row.Section, Row.Key, Owner.*s.Field); },
            [&](const TBoolSetting<TOwner>& s) { Ini.WriteBool(Row.Section, Row.Key, Owner.*s.Field); },
        },
        Row.Value);
}

// Writes the Saved rows in their order, one key at a time; keys written before a failing one stay written.
template <class TOwner>
void WriteSettings(TIniFile& Ini, const TOwner& Owner, TSettingRows<TOwner> Rows) {
    for (const TSetting<TOwner>& row : Rows)
        if (row.Saved) WriteSetting(Ini, Owner, row);
}
