#include "host/HomeLock.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/PathText.h"
#include "base/StrUtils.h"

namespace {

// The PID written in the lock file, or nothing.
std::optional<Os::TProcessId> PidIn(const Os::TFile& File) {
    const std::string text = Os::ReadAt(File, 0, 31);
    std::int32_t pid = 0;
    if (text.empty() || !TryStrToInt(Trim(text), pid) || pid <= 0) return std::nullopt;
    return pid;
}

std::string Running(const std::optional<Os::TProcessId>& Pid) {
    return Pid ? "keybridge 进程 " + std::to_string(*Pid) : "另一个 keybridge 进程";
}

}  // namespace

THomeLock::THomeLock(const std::filesystem::path& Home) {
    const std::filesystem::path file = FileOf(Home);
    std::error_code error;
    FFile = Os::OpenFile(file,
                         {.Access = Os::TAccess::ReadWrite,
                          .Create = true,
                          .Permissions = std::filesystem::perms(0640),
                          .FollowLink = false},
                         error);
    if (error)  // a home that is read-only
        FFile = Os::OpenFile(file, {.Access = Os::TAccess::Read, .FollowLink = false}, error);
    if (error) {
        FProblem = "无法锁定主目录 " + PathToUtf8(Home) + "（" + PathToUtf8(file.filename()) + ": " +
                   error.message() + "），不能保证只有一个进程使用它";
        return;
    }
    // keybridge --check looks at the lock for a moment (Holder): a start does not take that for a holder.
    for (int tries = 20;
         (error = Os::TryLock(FFile, Os::TLockKind::Exclusive)) == std::errc::operation_would_block &&
         --tries > 0;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (error) {
        const std::optional<Os::TProcessId> pid = PidIn(FFile);
        FFile.Close();
        if (error == std::errc::operation_would_block)
            throw std::runtime_error(
                "主目录 " + PathToUtf8(Home) + " 已由 " + Running(pid) +
                " 使用；同一主目录只能运行一个 keybridge，请先停止它或用 --home 指定另一个主目录");
        FProblem = "无法锁定主目录 " + PathToUtf8(Home) + ": " + error.message();
        return;
    }
    // The lock holds without the PID, which only names the holder to a second process: a failure is
    // not worth stopping for.
    if (!Os::Truncate(FFile, 0))
        static_cast<void>(Os::WriteAt(FFile, 0, std::to_string(Os::CurrentProcessId()) + "\n"));
}

THomeLock::~THomeLock() = default;

std::optional<Os::TProcessId> THomeLock::Holder(const std::filesystem::path& Home) {
    std::error_code error;
    Os::TFile file = Os::OpenFile(FileOf(Home), {.Access = Os::TAccess::Read, .FollowLink = false}, error);
    if (error) return std::nullopt;
    // A shared lock taken just now goes with the file.
    if (Os::TryLock(file, Os::TLockKind::Shared) == std::errc::operation_would_block)
        return PidIn(file).value_or(0);
    return std::nullopt;
}
