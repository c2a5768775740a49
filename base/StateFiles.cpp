#include "base/StateFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/ThreadRules.h"

namespace fs = std::filesystem;

void ThrowFileError(const fs::path& File, const std::string& What) {
    throw std::runtime_error(File.string() + ": " + What);
}

TFileLock::TFileLock(const fs::path& File)
    : TFileLock(File, std::chrono::steady_clock::now() + DefaultWait) {}

namespace {

// What a waiter and the thread that blocks in flock(2) for it share. The thread owns the descriptor until
// it hands the lock over; when the waiter gave up first, the thread closes it once flock returns.
struct TLockWait {
    TMutex Mutex;
    std::condition_variable_any Done;
    bool Finished GUARDED_BY(Mutex) = false;   // flock has returned
    int Error GUARDED_BY(Mutex) = 0;           // its errno when it failed
    bool Abandoned GUARDED_BY(Mutex) = false;  // the waiter is gone
};

}  // namespace

TFileLock::TFileLock(const fs::path& File, std::chrono::steady_clock::time_point Deadline)
    : FLockFile(File.string() + ".lock") {
    FFd = ::open(FLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0) ThrowFileError(FLockFile, std::strerror(errno));
    int error;
    do error = ::flock(FFd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    while (error == EINTR);
    if (error == 0) return;
    if (error != EWOULDBLOCK) {
        ::close(FFd);
        ThrowFileError(FLockFile, std::strerror(error));
    }
    // Held elsewhere. flock has no timed wait, and polling loses the lock again and again to holders that
    // take it back at once, so a thread of its own blocks in flock (the kernel wakes it as soon as the
    // lock is let go) and this one waits for that thread until the deadline. A thread whose waiter gave up
    // stays parked until the holder lets go, then drops the lock at once.
    const auto wait = std::make_shared<TLockWait>();
    try {
        std::thread([wait, fd = FFd] {
            int error;
            do error = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
            while (error == EINTR);
            const TLock lock(wait->Mutex);
            if (wait->Abandoned) {
                ::close(fd);
                return;
            }
            wait->Finished = true;
            wait->Error = error;
            wait->Done.notify_one();
        }).detach();
    } catch (const std::system_error& e) {
        ::close(FFd);
        ThrowFileError(FLockFile, std::string("cannot wait for the lock: ") + e.what());
    }
    const TLock lock(wait->Mutex);
    if (!wait->Done.wait_until(wait->Mutex, Deadline,
                               [&]() REQUIRES(wait->Mutex) { return wait->Finished; })) {
        wait->Abandoned = true;
        ThrowFileError(FLockFile, "still locked by another program; gave up waiting");
    }
    if (wait->Error != 0) {
        ::close(FFd);
        ThrowFileError(FLockFile, std::strerror(wait->Error));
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
