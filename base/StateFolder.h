#pragma once
// The state folder of a virtual device (hand tag, member card, police reader), shared by the devices and
// the virtual-device tool. Each kind keeps its state in "<kind>.state" (say hand.state): "key=value" lines
// whose values are escaped like journal fields. Every device notes each operation it was asked for in
// journal.txt, one line per call:
//
//   time | operation | arguments in the contract's order | result | values
//
// Fields are separated by '|'; '\', '|', CR and LF inside a field are written "\\", "\|", "\r", "\n". The
// time is local, "yyyy-mm-dd hh:nn:ss.zzz". The result is "true" or "false" (an operation without a result
// is "true" once done), followed by the out values in the contract's order; or "error" when the call raised
// an error, followed by the error's message.
//
// Every change is a read-modify-write under an exclusive flock on "<kind>.state.lock": the new state
// replaces the old by an atomic rename and the journal line is appended under the same lock. Any number of
// threads and processes may use one folder at once; a reader never sees half a state. Errors throw
// std::runtime_error naming the file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DateTime.h"
#include "base/StateFiles.h"

// A fault set in the folder: Fail makes every tag, card or guest operation fail; Error makes every
// operation raise an error, as a broken port would.
enum class TDeviceFault { None, Fail, Error };

// "none", "fail", "error".
std::string_view DeviceFaultName(TDeviceFault Fault);
bool TryParseDeviceFault(std::string_view Name, TDeviceFault& Fault);

// Key and plain value, in the order the state file lists them.
using TStateValues = std::vector<std::pair<std::string, std::string>>;

// Readers of state values for a kind's FromValues: a missing key gives the default; a value that is not
// one of the allowed words throws std::invalid_argument.
TDeviceFault FaultValue(const TFields& Values);
bool YesNoValue(const TFields& Values, std::string_view Key);
const char* YesNo(bool Value);

// The state file's text without its heading comment: "key=escaped value" lines. The tool's show prints it.
std::string StateText(const TStateValues& Values);

// One journal line without its time.
struct TJournalEntry {
    std::string Operation;
    std::vector<std::string> Arguments{};
    std::string Result{};               // "true", "false" or "error"
    std::vector<std::string> Values{};  // out values; the message after "error"
};

std::string JournalLine(TDateTime Time, const TJournalEntry& Entry);

// Raised for the Error fault; its message says which device did not answer.
class EDeviceFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder's files for one kind. Cheap to make; holds no handle. Any thread may call it: the file lock
// keeps changes of threads and processes apart.
class TDeviceFolder {
public:
    TDeviceFolder(std::filesystem::path Folder, std::string Kind);

    // Makes the folder (and its parents) and writes Initial as the state unless there is one already.
    void Init(const TStateValues& Initial) const;
    // The plain values. Throws when the folder has no state of this kind or a value is badly escaped.
    TFields Read() const;
    // Runs Change under the state's lock with the plain values; it returns the new state (or nothing to
    // leave the file alone) and fills Journal when the call is to be noted. The lock is waited for until
    // LockBy (TFileLock's own limit without it).
    void Update(const std::function<std::optional<TStateValues>(const TFields&,
                                                                std::optional<TJournalEntry>&)>& Change,
                std::optional<std::chrono::steady_clock::time_point> LockBy = std::nullopt) const;
    // Throws std::runtime_error naming the state file, with What.
    [[noreturn]] void Fail(const std::string& What) const;

    const std::filesystem::path Folder;
    const std::string Kind;
    const std::filesystem::path StateFile;
    const std::filesystem::path JournalFile;  // journal.txt

private:
    bool IsInitialised() const;  // the folder holds the kind's state file
    void CheckInitialised() const;
};

// A kind's state folder over its state type TState, which has
//   static constexpr const char* Kind          the state file's name before ".state" and the tool's word
//   static constexpr const char* DeviceName    the device in error messages, e.g. "手牌机"
//   TDeviceFault Fault
//   TStateValues Values() const                every key, plain values
//   static TState FromValues(const TFields&)   throws std::invalid_argument for a bad value
//   operator==
template <class TState>
class TStateFolder {
public:
    explicit TStateFolder(std::filesystem::path Folder) : FFolder(std::move(Folder), TState::Kind) {}

    void Init() const { FFolder.Init(TState{}.Values()); }
    TState Read() const { return Parse(FFolder.Read()); }

    // Change runs under the lock; the state is written back when Change altered it.
    void Update(const std::function<void(TState&)>& Change,
                std::optional<std::chrono::steady_clock::time_point> LockBy = std::nullopt) const {
        Apply([&](TState& State, std::optional<TJournalEntry>&) { Change(State); }, LockBy);
    }

    // One operation a device was asked for, under the lock. With the Error fault it is journaled as
    // "error" and raises EDeviceFault; otherwise Body gives the result and fills the out values, the
    // state is written back when Body altered it, and the call is journaled. Any other failure (the
    // folder cannot be read or written, its lock is not had by LockBy) raises std::runtime_error saying
    // the device's folder failed.
    bool Operate(TJournalEntry Entry,
                 const std::function<bool(TState&, std::vector<std::string>& Values)>& Body,
                 std::optional<std::chrono::steady_clock::time_point> LockBy = std::nullopt) const {
        const std::string deviceFault = std::string(TState::DeviceName) + "没有响应：串口故障";
        bool result = false;
        bool faulted = false;
        try {
            Apply(
                [&](TState& State, std::optional<TJournalEntry>& Journal) {
                    Journal = std::move(Entry);
                    faulted = State.Fault == TDeviceFault::Error;
                    if (faulted) {
                        Journal->Result = "error";
                        Journal->Values = {deviceFault};
                        return;
                    }
                    result = Body(State, Journal->Values);
                    Journal->Result = result ? "true" : "false";
                },
                LockBy);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(TState::DeviceName) + "的状态文件夹无法使用：" + e.what());
        }
        if (faulted) throw EDeviceFault(deviceFault);
        return result;
    }

private:
    // Runs Change on the state under the lock and writes the state back when Change altered it.
    void Apply(const std::function<void(TState&, std::optional<TJournalEntry>&)>& Change,
               std::optional<std::chrono::steady_clock::time_point> LockBy) const {
        FFolder.Update(
            [&](const TFields& Values, std::optional<TJournalEntry>& Journal) -> std::optional<TStateValues> {
                const TState before = Parse(Values);
                TState state = before;
                Change(state, Journal);
                if (state == before) return std::nullopt;
                return state.Values();
            },
            LockBy);
    }

    TState Parse(const TFields& Values) const {
        try {
            return TState::FromValues(Values);
        } catch (const std::invalid_argument& e) {
            FFolder.Fail(e.what());
        }
    }

    TDeviceFolder FFolder;
};
