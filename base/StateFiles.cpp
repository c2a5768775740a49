#include "base/StateFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

void ThrowFileError(const fs::path& File, const std::string& What) {
    throw std::runtime_error(File.string() + ": " + What);
}

TFileLock::TFileLock(const fs::path& File)
    : TFileLock(File, std::chrono::steady_clock::now() + DefaultWait) {}

TFileLock::TFileLock(const fs::path& File, std::chrono::steady_clock::time_point Deadline)
    : FLockFile(File.string() + ".lock") {
    FFd = ::open(FLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0) ThrowFileError(FLockFile, std::strerror(errno));
    // flock has no timed wait: try, and between tries sleep a little longer each time (1 ms to 20 ms), so
    // that a lock held for a moment costs little and one held for long costs no CPU.
    auto pause = std::chrono::milliseconds(1);
    while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            ::close(FFd);
            ThrowFileError(FLockFile, std::strerror(error));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= Deadline) {
            ::close(FFd);
            ThrowFileError(FLockFile, "still locked by another program; gave up waiting");
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, Deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

TFileLock::~TFileLock() {
    ::close(FFd);
}

TFields ReadFields(const fs::path& File) {
    TFields fields;
    std::ifstream in(File);
    if (!in) {
        if (fs::exists(File)) ThrowFileError(File, "cannot be read");
        return fields;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) ThrowFileError(File, "line without '=': " + line);
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

std::string FieldOr(const TFields& Fields, std::string_view Key, std::string Default) {
    const auto found = Fields.find(Key);
    return found == Fields.end() ? Default : found->second;
}

void ReplaceFile(const fs::path& File, const std::string& Text) {
    std::string temp = File.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) ThrowFileError(File, std::strerror(errno));
    std::string failure;
    if (::fchmod(fd, 0644) != 0) failure = std::strerror(errno);
    for (std::size_t done = 0; failure.empty() && done < Text.size();) {
        const ssize_t n = ::write(fd, Text.data() + done, Text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            failure = n == 0 ? "nothing written" : std::strerror(errno);
        }
    }
    if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
    if (failure.empty() && ::rename(temp.c_str(), File.c_str()) != 0) failure = std::strerror(errno);
    if (!failure.empty()) {
        ::unlink(temp.c_str());
        ThrowFileError(File, failure);
    }
}

int AppendWhole(int Fd, std::string_view Bytes) {
    ssize_t written;
    do {
        written = ::write(Fd, Bytes.data(), Bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(Bytes.size())) return 0;
    if (written < 0) return errno;
    const off_t end = ::lseek(Fd, 0, SEEK_END);
    if (end >= written) static_cast<void>(::ftruncate(Fd, end - written));
    return ENOSPC;
}

void AppendLine(const fs::path& File, std::string_view Line) {
    const int fd = ::open(File.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) ThrowFileError(File, std::strerror(errno));
    const int error = AppendWhole(fd, std::string(Line) + "\n");
    ::close(fd);
    if (error != 0) ThrowFileError(File, std::strerror(error));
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
