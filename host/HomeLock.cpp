#include "host/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/StrUtils.h"

namespace {

// The PID written in the lock file, or nothing.
std::optional<pid_t> PidIn(int Fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(Fd, buffer, sizeof buffer - 1, 0);
    std::int32_t pid = 0;
    if (n <= 0 || !TryStrToInt(Trim(std::string(buffer, static_cast<std::size_t>(n))), pid) || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::string Running(const std::optional<pid_t>& Pid) {
    return Pid ? "keybridge 进程 " + std::to_string(*Pid) : "另一个 keybridge 进程";
}

}  // namespace

THomeLock::THomeLock(const std::filesystem::path& Home) {
    const std::filesystem::path file = FileOf(Home);
    FFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (FFd < 0) FFd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // a home that is read-only
    if (FFd < 0) {
        FProblem = "无法锁定主目录 " + Home.string() + "（" + file.filename().string() + ": " +
                   std::strerror(errno) + "），不能保证只有一个进程使用它";
        return;
    }
    // keybridge --check looks at the lock for a moment (Holder): a start does not take that for a holder.
    int locked;
    for (int tries = 20;
         (locked = ::flock(FFd, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK && --tries > 0;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (locked != 0) {
        const int error = errno;
        const std::optional<pid_t> pid = PidIn(FFd);
        ::close(FFd);
        FFd = -1;
        if (error == EWOULDBLOCK)
            throw std::runtime_error(
                "主目录 " + Home.string() + " 已由 " + Running(pid) +
                " 使用；同一主目录只能运行一个 keybridge，请先停止它或用 --home 指定另一个主目录");
        FProblem = "无法锁定主目录 " + Home.string() + ": " + std::strerror(error);
        return;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The lock holds without the PID, which only names the holder to a second process: a failure is
    // not worth stopping for.
    const bool written = ::ftruncate(FFd, 0) == 0 &&
                         ::pwrite(FFd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    static_cast<void>(written);
}

THomeLock::~THomeLock() {
    if (FFd >= 0) ::close(FFd);
}

std::optional<pid_t> THomeLock::Holder(const std::filesystem::path& Home) {
    const int fd = ::open(FileOf(Home).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> holder;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) holder = PidIn(fd).value_or(0);
    ::close(fd);  // drops a shared lock taken just now
    return holder;
}
