#include "icdll/EncoderFolder.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/PathText.h"
#include "base/StateFiles.h"
#include "icdll/CardData.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> KindNames = {"none",    "blank",    "guest", "foreign",
                                                       "invalid", "password", "staff"};

template <typename T>
T ParseNumber(const fs::path& File, std::string_view Key, const std::string& Text) {
    T value{};
    auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc() || end != Text.data() + Text.size()) {
        ThrowFileError(File, std::string(Key) + " 不是数字: " + Text);
    }
    return value;
}

template <typename T>
T ToNumber(const fs::path& File, const TFields& Fields, std::string_view Key, T Default) {
    const auto found = Fields.find(Key);
    return found == Fields.end() ? Default : ParseNumber<T>(File, Key, found->second);
}

TEncoderSettings ParseSettings(const fs::path& File) {
    const TFields fields = ReadFields(File);
    TEncoderSettings s;
    s.Ports = ToNumber(File, fields, "ports", s.Ports);
    s.DelayMs = ToNumber(File, fields, "delay-ms", s.DelayMs);
    s.HoldMs = ToNumber(File, fields, "hold-ms", s.HoldMs);
    const std::string dispenser = FieldOr(fields, "dispenser", "off");
    if (dispenser != "on" && dispenser != "off")
        ThrowFileError(File, "dispenser 只能是 on 或 off，不是 " + dispenser);
    s.Dispenser = dispenser == "on";
    return s;
}

std::string SettingsText(const TEncoderSettings& s) {
    std::ostringstream out;
    out << "# Lock-system folder of the keybridge virtual card encoder; change it with virtual-encoder set.\n"
        << "ports=" << s.Ports << "\n"
        << "delay-ms=" << s.DelayMs << "\n"
        << "hold-ms=" << s.HoldMs << "\n"
        << "dispenser=" << (s.Dispenser ? "on" : "off") << "\n";
    return out.str();
}

TCardSlot ParseSlot(const fs::path& File) {
    const TFields fields = ReadFields(File);
    TCardSlot slot;
    if (!TryParseCardKind(FieldOr(fields, "card", "none"), slot.Card)) ThrowFileError(File, "卡的种类不认识");
    slot.Data = FieldOr(fields, "data", "");
    slot.Serial = ToNumber(File, fields, "serial", slot.Serial);
    slot.Beeps = ToNumber(File, fields, "beeps", slot.Beeps);
    const std::string fault = FieldOr(fields, "fault", "none");
    if (fault == "serial") {
        slot.Fault.Kind = TEncoderFault::Serial;
    } else if (fault.starts_with("code ")) {
        slot.Fault.Kind = TEncoderFault::Code;
        slot.Fault.Result = ParseNumber<int>(File, "fault code", fault.substr(5));
    } else if (fault != "none") {
        ThrowFileError(File, "故障不认识: " + fault);
    }
    return slot;
}

std::string SlotText(const TCardSlot& s) {
    std::ostringstream out;
    out << "card=" << CardKindName(s.Card) << "\n"
        << "data=" << s.Data << "\n"
        << "serial=" << s.Serial << "\n"
        << "fault="
        << (s.Fault.Kind == TEncoderFault::Serial ? "serial"
            : s.Fault.Kind == TEncoderFault::Code ? "code " + std::to_string(s.Fault.Result)
                                                  : "none")
        << "\n"
        << "beeps=" << s.Beeps << "\n";
    return out.str();
}

// Local time as "yyyy-mm-dd hh:nn:ss.zzz", as journals write it.
std::string JournalTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::optional<std::tm> t = Os::LocalTime(system_clock::to_time_t(now));
    if (!t) return "";
    char text[96];  // room for any int the format may meet
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t->tm_year + 1900, t->tm_mon + 1,
                  t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
                  static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
    return text;
}

}  // namespace

std::string_view CardKindName(TCardKind Kind) {
    return KindNames.at(static_cast<std::size_t>(Kind));
}

bool TryParseCardKind(std::string_view Name, TCardKind& Kind) {
    for (std::size_t i = 0; i < KindNames.size(); ++i) {
        if (KindNames[i] == Name) {
            Kind = static_cast<TCardKind>(i);
            return true;
        }
    }
    return false;
}

void TCardSlot::Put(TCardKind Kind, std::string GuestData) {
    thread_local std::mt19937 random{std::random_device{}()};
    Card = Kind;
    Data = Kind == TCardKind::Guest ? std::move(GuestData) : std::string();
    Serial = Kind == TCardKind::None ? 0 : std::uniform_int_distribution<std::int32_t>(1, INT32_MAX)(random);
}

bool IsWritableCardData(std::string_view Data) {
    if (Data.size() != CardData::Length) return false;
    for (char c : Data) {
        if (c < ' ' || c > '~') return false;
    }
    return true;
}

TEncoderFolder::TEncoderFolder(fs::path Folder) : Folder(std::move(Folder)) {}

bool TEncoderFolder::IsLockSystemFolder(const fs::path& Folder) {
    std::error_code ec;
    return !Folder.empty() && fs::is_regular_file(Folder / SettingsFileName, ec);
}

void TEncoderFolder::Init(const fs::path& Folder) {
    fs::create_directories(Folder);
    const fs::path file = Folder / SettingsFileName;
    TFileLock lock(file);
    if (!fs::exists(file)) ReplaceFile(file, SettingsText(TEncoderSettings{}));
}

TEncoderSettings TEncoderFolder::ReadSettings() const {
    const fs::path file = Folder / SettingsFileName;
    if (!IsLockSystemFolder(Folder))
        ThrowFileError(Folder, "不是门锁系统文件夹（其中没有 " + PathToUtf8(file.filename()) + "）");
    return ParseSettings(file);
}

void TEncoderFolder::UpdateSettings(const std::function<void(TEncoderSettings&)>& Change) const {
    const fs::path file = Folder / SettingsFileName;
    TFileLock lock(file);
    TEncoderSettings settings = ReadSettings();
    Change(settings);
    ReplaceFile(file, SettingsText(settings));
}

fs::path TEncoderFolder::SlotFile(int Port) const {
    const int ports = ReadSettings().Ports;
    if (Port < 0 || Port >= ports) {
        throw std::out_of_range("发卡器没有端口 " + std::to_string(Port) + "（它有端口 0 到 " +
                                std::to_string(ports - 1) + "）");
    }
    return Folder / ("port-" + std::to_string(Port) + ".card");
}

TCardSlot TEncoderFolder::ReadSlot(int Port) const {
    return ParseSlot(SlotFile(Port));
}

void TEncoderFolder::UpdateSlot(int Port, const std::function<void(TCardSlot&)>& Change) const {
    const fs::path file = SlotFile(Port);
    TFileLock lock(file);
    const TCardSlot before = ParseSlot(file);
    TCardSlot slot = before;
    Change(slot);
    if (!(slot == before)) ReplaceFile(file, SlotText(slot));
}

void TEncoderFolder::Journal(const std::vector<std::string>& Fields) const {
    std::string line = JournalTime();
    for (const std::string& field : Fields) {  // in two steps: "|" + a temporary trips GCC 12's -Wrestrict
        line += '|';
        line += EscapeField(field);
    }
    AppendLine(Folder / "journal.txt", line);
}
