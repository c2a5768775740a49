#include "base/StateFolder.h"

#include <array>

#include "base/PathText.h"

namespace fs = std::filesystem;

namespace {

// Indexed by the value of TDeviceFault, so the order must match None, Fail, Error in the enum.
constexpr std::array<std::string_view, 3> FaultNames = {"none", "fail", "error"};

std::string FileText(const std::string& Kind, const TStateValues& Values) {
    return "# State of a keybridge virtual " + Kind + " device; change it with virtual-device " + Kind +
           " DIR put|take|fault.\n" + StateText(Values);
}

}  // namespace

std::string_view DeviceFaultName(TDeviceFault Fault) {
    return FaultNames.at(static_cast<std::size_t>(Fault));
}

bool TryParseDeviceFault(std::string_view Name, TDeviceFault& Fault) {
    for (std::size_t i = 0; i < FaultNames.size(); ++i) {
        if (FaultNames[i] == Name) {
            Fault = static_cast<TDeviceFault>(i);
            return true;
        }
    }
    return false;
}

TDeviceFault FaultValue(const TFields& Values) {
    TDeviceFault fault = TDeviceFault::None;
    const std::string name = FieldOr(Values, "fault", "none");
    if (!TryParseDeviceFault(name, fault)) {
        throw std::invalid_argument("fault 不是 none、fail 或 error: " + name);
    }
    return fault;
}

bool YesNoValue(const TFields& Values, std::string_view Key) {
    const std::string value = FieldOr(Values, Key, "no");
    if (value != "yes" && value != "no") {
        throw std::invalid_argument(std::string(Key) + " 不是 yes 或 no: " + value);
    }
    return value == "yes";
}

const char* YesNo(bool Value) {
    return Value ? "yes" : "no";
}

// Only values are escaped, so a key must hold no '=' or line end and must not start with '#', or
// ReadFields would not give it back.
std::string StateText(const TStateValues& Values) {
    std::string text;
    for (const auto& [key, value] : Values) text += key + "=" + EscapeField(value) + "\n";
    return text;
}

// Operation Read with the argument a|b and the result true gives the time followed by
// |Read|a\|b|true.
std::string JournalLine(TDateTime Time, const TJournalEntry& Entry) {
    std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Time);
    const auto add = [&line](std::string_view Field) {
        line += '|';
        line += EscapeField(Field);
    };
    add(Entry.Operation);
    for (const std::string& argument : Entry.Arguments) add(argument);
    add(Entry.Result);
    for (const std::string& value : Entry.Values) add(value);
    return line;
}

// The parameters have been moved from by the time the paths are built, hence this->. Members
// initialise in declaration order, which must keep Folder and Kind ahead of both paths.
TDeviceFolder::TDeviceFolder(fs::path Folder, std::string Kind)
    : Folder(std::move(Folder)),
      Kind(std::move(Kind)),
      StateFile(this->Folder / (this->Kind + ".state")),
      JournalFile(this->Folder / "journal.txt") {}

bool TDeviceFolder::IsInitialised() const {
    std::error_code ec;
    return fs::is_regular_file(StateFile, ec);
}

void TDeviceFolder::Init(const TStateValues& Initial) const {
    fs::create_directories(Folder);
    // The folder must exist before the lock file can be made in it, and checking under the lock
    // keeps two concurrent calls from overwriting each other's state.
    TFileLock lock(StateFile);
    if (!fs::exists(StateFile)) ReplaceFile(StateFile, FileText(Kind, Initial));
}

void TDeviceFolder::CheckInitialised() const {
    std::error_code ec;
    if (!fs::is_directory(Folder, ec))
        ThrowFileError(Folder, fs::exists(Folder, ec) ? "不是文件夹" : "文件夹不存在");
    if (!IsInitialised()) {
        ThrowFileError(Folder, "不是 " + Kind + " 的设备文件夹（其中没有 " +
                                   PathToUtf8(StateFile.filename()) + "）；用 virtual-device " + Kind +
                                   " DIR init 建一个");
    }
}

TFields TDeviceFolder::Read() const {
    CheckInitialised();
    TFields values = ReadFields(StateFile);
    for (auto& [key, value] : values) {
        std::optional<std::string> plain = UnescapeField(value);
        if (!plain) Fail(key + " 中的“\\”后面不是有效的转义: " + value);
        value = std::move(*plain);
    }
    return values;
}

void TDeviceFolder::Update(
    const std::function<std::optional<TStateValues>(const TFields&, std::optional<TJournalEntry>&)>& Change,
    std::optional<std::chrono::steady_clock::time_point> LockBy) const {
    CheckInitialised();  // a folder of another kind (or none) gets no lock file
    const TFileLock lock = LockBy ? TFileLock(StateFile, *LockBy) : TFileLock(StateFile);
    std::optional<TJournalEntry> journal;
    // Reading only after the lock is had keeps another updater's change from being lost. If Change
    // or the replacement throws, no journal line is written; if the append fails, the new state
    // stays.
    const std::optional<TStateValues> changed = Change(Read(), journal);
    if (changed) ReplaceFile(StateFile, FileText(Kind, *changed));
    if (journal) AppendLine(JournalFile, JournalLine(Now(), *journal));
}

void TDeviceFolder::Fail(const std::string& What) const {
    ThrowFileError(StateFile, What);
}
