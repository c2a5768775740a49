#pragma once
// The file work that every state folder shares (the virtual encoder's lock-system folder and the virtual
// devices' folders): an exclusive lock per state file, atomic replacement, "key=value" files, journal
// lines and the escaping of journal fields. Errors throw std::runtime_error naming the file's path.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/Os.h"

// Throws std::runtime_error "<File>: <What>".
[[noreturn]] void ThrowFileError(const std::filesystem::path& File, const std::string& What);

// Holds an exclusive lock (Os::LockUntil) on "<File>.lock" for its lifetime. Every holder opens the lock file
// itself, so the lock keeps threads of one process apart as well as processes. The wait for the lock is
// bounded: a holder that never lets go (a process stopped while it held the lock) costs a limit, not a hang.
class TFileLock {
public:
    // How long the lock is waited for when the caller names no deadline.
    static constexpr std::chrono::seconds DefaultWait{20};

    explicit TFileLock(const std::filesystem::path& File);
    // Waits for the lock until Deadline at the latest; then throws std::runtime_error naming the lock file.
    TFileLock(const std::filesystem::path& File, std::chrono::steady_clock::time_point Deadline);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    std::filesystem::path FLockFile;
    Os::TFile FFile;
};

using TFields = std::map<std::string, std::string, std::less<>>;

// "key=value" lines, split at the first '='; a CR before the line end, blank lines and lines starting with
// '#' are skipped. A missing file has no fields.
TFields ReadFields(const std::filesystem::path& File);
// The value of Key, or Default when Fields has none.
std::string FieldOr(const TFields& Fields, std::string_view Key, std::string Default);

// Writes a sibling temporary file and renames it over File, so a reader sees the old text or the new one.
void ReplaceFile(const std::filesystem::path& File, const std::string& Text);

// Appends Line and a line end to File (created when missing) in one whole write (Os::AppendWhole). Callers
// hold the folder's lock, so the order of lines is the order of the changes they record.
void AppendLine(const std::filesystem::path& File, std::string_view Line);

// '\' '|' CR LF become "\\" "\|" "\r" "\n", so a field never holds the separator or a line end.
std::string EscapeField(std::string_view Text);
// The inverse; nothing for a '\' followed by anything else or by nothing.
std::optional<std::string> UnescapeField(std::string_view Text);
