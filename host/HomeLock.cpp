#include "host/HomeLock.h"

#include <chrono>
#include <thread>

#include "base/ErrorText.h"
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

std::string InUse(const std::filesystem::path& Home, const std::optional<Os::TProcessId>& Pid) {
    return "主目录 " + PathToUtf8(Home) + " 已由 " +
           (Pid && *Pid > 0 ? "keybridge 进程 " + std::to_string(*Pid)
                            : std::string("另一个 keybridge 进程")) +
           " 使用；同一主目录只能运行一个 keybridge，请先停止它或用 --home 指定另一个主目录";
}

const std::string NoStart = "；程序不启动";

TUnusableHome Unwritable(const std::filesystem::path& Home, const std::error_code& Error) {
    return TUnusableHome("主目录 " + PathToUtf8(Home) + " 无法写入: " + ErrorText(Error) +
                         "，日志、发卡记录和主目录锁都无法保存" + NoStart);
}

std::string LockFails(const std::filesystem::path& Home, const std::error_code& Error) {
    return "主目录 " + PathToUtf8(Home) + " 无法锁定，" + PathToUtf8(THomeLock::FileOf(Home).filename()) +
           ": " + ErrorText(Error) + "，不能保证只有一个进程使用它";
}

// Why the lock file could not be opened or locked: the folder when it cannot be written, else the file.
TUnusableHome CannotLock(const std::filesystem::path& Home, const std::error_code& Error) {
    if (const std::error_code unwritable = Os::CheckWritableFolder(Home)) return Unwritable(Home, unwritable);
    return TUnusableHome(LockFails(Home, Error) + NoStart);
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
    if (error) {
        // A home this process may not write can still be another process's, which is the thing to say.
        if (const std::optional<Os::TProcessId> holder = Holder(Home))
            throw std::runtime_error(InUse(Home, holder));
        throw CannotLock(Home, error);
    }
    // keybridge --check looks at the lock for a moment (Holder): a start does not take that for a holder.
    for (int tries = 20;
         (error = Os::TryLock(FFile, Os::TLockKind::Exclusive)) == std::errc::operation_would_block &&
         --tries > 0;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (error) {
        const std::optional<Os::TProcessId> pid = PidIn(FFile);
        FFile.Close();
        if (error == std::errc::operation_would_block) throw std::runtime_error(InUse(Home, pid));
        throw CannotLock(Home, error);
    }
    // A lock file that may be written in a folder that may not: the log, the spool and the database could
    // not be made there.
    if (const std::error_code unwritable = Os::CheckWritableFolder(Home)) {
        FFile.Close();
        throw Unwritable(Home, unwritable);
    }
    // The lock holds without the PID, which only names the holder to a second process: a failure is
    // not worth stopping for.
    if (!Os::Truncate(FFile, 0))
        static_cast<void>(Os::WriteAt(FFile, 0, std::to_string(Os::CurrentProcessId()) + "\n"));
}

THomeLock::~THomeLock() = default;

std::string THomeLock::LockProblem(const std::filesystem::path& Home) {
    if (Os::CheckWritableFolder(Home)) return "";  // the home's own problem
    std::error_code error;
    static_cast<void>(
        Os::OpenFile(FileOf(Home), {.Access = Os::TAccess::ReadWrite, .FollowLink = false}, error));
    if (!error || error == std::errc::no_such_file_or_directory) return "";
    return LockFails(Home, error);
}

std::optional<Os::TProcessId> THomeLock::Holder(const std::filesystem::path& Home) {
    std::error_code error;
    Os::TFile file = Os::OpenFile(FileOf(Home), {.Access = Os::TAccess::Read, .FollowLink = false}, error);
    if (error) return std::nullopt;
    // A shared lock taken just now goes with the file.
    if (Os::TryLock(file, Os::TLockKind::Shared) == std::errc::operation_would_block)
        return PidIn(file).value_or(0);
    return std::nullopt;
}
