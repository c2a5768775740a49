#include "base/StateFiles.h"

#include <fstream>
#include <stdexcept>

#include "base/ErrorText.h"
#include "base/PathText.h"

namespace fs = std::filesystem;

void ThrowFileError(const fs::path& File, const std::string& What) {
    throw std::runtime_error(PathToUtf8(File) + ": " + What);
}

TFileLock::TFileLock(const fs::path& File)
    : TFileLock(File, std::chrono::steady_clock::now() + DefaultWait) {}

TFileLock::TFileLock(const fs::path& File, std::chrono::steady_clock::time_point Deadline)
    : FLockFile(fs::path(File) += ".lock") {
    std::error_code error;
    FFile = Os::OpenFile(
        FLockFile, {.Access = Os::TAccess::ReadWrite, .Create = true, .Permissions = fs::perms(0644)}, error);
    if (error) ThrowFileError(FLockFile, ErrorText(error));
    try {
        error = Os::LockUntil(FFile, Deadline);
    } catch (const std::system_error& e) {
        ThrowFileError(FLockFile, "无法等待锁: " + ErrorText(e));
    }
    if (error == std::errc::timed_out) ThrowFileError(FLockFile, "一直被另一个程序锁着，已放弃等待");
    if (error) ThrowFileError(FLockFile, ErrorText(error));
}

TFileLock::~TFileLock() = default;

TFields ReadFields(const fs::path& File) {
    TFields fields;
    std::ifstream in(File);
    if (!in) {
        if (fs::exists(File)) ThrowFileError(File, "无法读取");
        return fields;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) ThrowFileError(File, "有一行没有“=”: " + line);
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

std::string FieldOr(const TFields& Fields, std::string_view Key, std::string Default) {
    const auto found = Fields.find(Key);
    return found == Fields.end() ? Default : found->second;
}

void ReplaceFile(const fs::path& File, const std::string& Text) {
    if (const std::error_code error = Os::ReplaceWhole(File, Text, {.Permissions = fs::perms(0644)}))
        ThrowFileError(File, ErrorText(error));
}

void AppendLine(const fs::path& File, std::string_view Line) {
    std::error_code error;
    Os::TFile file = Os::OpenFile(
        File, {.Access = Os::TAccess::Append, .Create = true, .Permissions = fs::perms(0644)}, error);
    if (!error) error = Os::AppendWhole(file, std::string(Line) + "\n");
    if (error) ThrowFileError(File, ErrorText(error));
}

std::string EscapeField(std::string_view Text) {
    std::string escaped;
    escaped.reserve(Text.size());
    for (char c : Text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '|':
                escaped += "\\|";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::optional<std::string> UnescapeField(std::string_view Text) {
    std::string text;
    text.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\\') {
            text += Text[i];
            continue;
        }
        if (++i == Text.size()) return std::nullopt;
        switch (Text[i]) {
            case '\\':
                text += '\\';
                break;
            case '|':
                text += '|';
                break;
            case 'r':
                text += '\r';
                break;
            case 'n':
                text += '\n';
                break;
            default:
                return std::nullopt;
        }
    }
    return text;
}
