// The operating-system interface on POSIX systems (Linux).

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/ErrorText.h"
#include "base/LockWaiter.h"
#include "base/Os.h"
#include "base/ThreadRules.h"
#include "base/Utf8.h"

namespace fs = std::filesystem;

namespace Os {

struct TFileHandle {
    static int Fd(const TFile& File) { return static_cast<int>(File.FHandle); }
    static TFile Adopt(int Fd) {
        TFile file;
        file.FHandle = Fd;
        return file;
    }
    // The descriptor leaves File, which is closed afterwards.
    static int Release(TFile& File) { return static_cast<int>(std::exchange(File.FHandle, TFile::Closed)); }
};

namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

int Fd(const TFile& File) {
    return TFileHandle::Fd(File);
}

mode_t ModeOf(fs::perms Permissions) {
    return static_cast<mode_t>(Permissions & fs::perms::mask);
}

}  // namespace

TFile::~TFile() {
    Close();
}

TFile::TFile(TFile&& Other) noexcept : FHandle(std::exchange(Other.FHandle, Closed)) {}

TFile& TFile::operator=(TFile&& Other) noexcept {
    if (this != &Other) {
        Close();
        FHandle = std::exchange(Other.FHandle, Closed);
    }
    return *this;
}

void TFile::Close() {
    if (FHandle != Closed) ::close(static_cast<int>(std::exchange(FHandle, Closed)));
}

TFile OpenFile(const fs::path& File, const TOpenOptions& Options, std::error_code& Error) {
    int flags = O_CLOEXEC;
    switch (Options.Access) {
        case TAccess::Read:
            flags |= O_RDONLY;
            break;
        case TAccess::ReadWrite:
            flags |= O_RDWR;
            break;
        case TAccess::Append:
            flags |= O_WRONLY | O_APPEND;
            break;
    }
    if (Options.Create) flags |= O_CREAT;
    if (Options.Create && Options.Exclusive) flags |= O_EXCL;
    if (!Options.FollowLink) flags |= O_NOFOLLOW;
    const int fd = ::open(File.c_str(), flags, ModeOf(Options.Permissions));
    Error = fd < 0 ? LastError() : std::error_code();
    return fd < 0 ? TFile() : TFileHandle::Adopt(fd);
}

std::error_code AppendWhole(TFile& File, std::string_view Bytes) {
    ssize_t written;
    do {
        written = ::write(Fd(File), Bytes.data(), Bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(Bytes.size())) return {};
    if (written < 0) return LastError();
    const off_t end = ::lseek(Fd(File), 0, SEEK_END);
    if (end >= written) static_cast<void>(::ftruncate(Fd(File), end - written));
    return std::make_error_code(std::errc::no_space_on_device);
}

std::error_code WriteAt(TFile& File, std::uint64_t Offset, std::string_view Bytes) {
    const ssize_t n = ::pwrite(Fd(File), Bytes.data(), Bytes.size(), static_cast<off_t>(Offset));
    if (n < 0) return LastError();
    return n == static_cast<ssize_t>(Bytes.size()) ? std::error_code()
                                                   : std::make_error_code(std::errc::no_space_on_device);
}

std::string ReadAt(const TFile& File, std::uint64_t Offset, std::size_t Max) {
    std::string bytes(Max, '\0');
    const ssize_t n = ::pread(Fd(File), bytes.data(), Max, static_cast<off_t>(Offset));
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

std::error_code FlushToDisk(TFile& File) {
    return ::fdatasync(Fd(File)) == 0 ? std::error_code() : LastError();
}

std::error_code FileSize(const TFile& File, std::uint64_t& Size) {
    struct stat st {};
    if (::fstat(Fd(File), &st) != 0) return LastError();
    Size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::error_code Truncate(TFile& File, std::uint64_t Size) {
    return ::ftruncate(Fd(File), static_cast<off_t>(Size)) == 0 ? std::error_code() : LastError();
}

bool NamesFile(const fs::path& Name, const TFile& File) {
    struct stat named {
    }, open{};
    return ::stat(Name.c_str(), &named) == 0 && ::fstat(Fd(File), &open) == 0 &&
           named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

TFileContents ReadWholeFile(const fs::path& File) {
    TFileContents contents;
    // Non-blocking, so that a FIFO in the file's place cannot hold the read.
    const int fd = ::open(File.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        contents.Outcome =
            errno == ENOENT || errno == ENOTDIR ? TFileContents::Missing : TFileContents::Failed;
        contents.Error = LastError();
        return contents;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        contents.Outcome = TFileContents::Failed;
        contents.Error = LastError();
    } else if (S_ISDIR(info.st_mode)) {
        contents.Outcome = TFileContents::Folder;
    } else if (!S_ISREG(info.st_mode)) {
        contents.Outcome = TFileContents::NotRegular;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                contents.Bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                contents.Outcome = TFileContents::Failed;
                contents.Error = LastError();
                break;
            }
        }
    }
    ::close(fd);
    if (contents.Outcome != TFileContents::Read) contents.Bytes.clear();
    return contents;
}

std::error_code ReplaceWhole(const fs::path& File, std::string_view Bytes, const TReplaceOptions& Options) {
    std::string temp = File.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return LastError();
    mode_t mode = ModeOf(Options.Permissions);
    struct stat existing {};
    if (Options.KeepPermissions && ::stat(File.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    std::error_code error;
    if (::fchmod(fd, mode) != 0) error = LastError();
    for (std::size_t done = 0; !error && done < Bytes.size();) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            error = std::make_error_code(std::errc::io_error);
        } else if (errno != EINTR) {
            error = LastError();
        }
    }
    if (!error && Options.Flush && ::fsync(fd) != 0) error = LastError();
    if (::close(fd) != 0 && !error) error = LastError();
    if (!error && ::rename(temp.c_str(), File.c_str()) != 0) error = LastError();
    if (error) ::unlink(temp.c_str());
    return error;
}

std::error_code TryLock(TFile& File, TLockKind Kind) {
    int result;
    do result = ::flock(Fd(File), (Kind == TLockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) return {};
    if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::operation_would_block);
    return LastError();
}

std::error_code LockUntil(TFile& File, std::chrono::steady_clock::time_point Deadline) {
    const std::error_code tried = TryLock(File, TLockKind::Exclusive);
    if (tried != std::errc::operation_would_block) return tried;
    // Held elsewhere: flock has no timed wait. A waiter that gave up leaves the descriptor to the thread,
    // which drops the lock with it once the holder lets go.
    const int fd = Fd(File);
    const std::optional<std::error_code> taken = WaitForLock(
        [fd] {
            int error;
            do error = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
            while (error == EINTR);
            return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
        },
        [fd] { ::close(fd); }, Deadline);
    if (taken) return *taken;
    TFileHandle::Release(File);
    return std::make_error_code(std::errc::timed_out);
}

std::error_code CheckWritableFolder(const fs::path& Folder) {
    return ::access(Folder.c_str(), W_OK) == 0 ? std::error_code() : LastError();
}

std::optional<TOthersAccess> OthersMayAccess(const fs::path& File) {
    struct stat info {};
    if (::stat(File.c_str(), &info) != 0 || (info.st_mode & 077) == 0) return std::nullopt;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    // Quoted for the shell: ' closes, an escaped ' and opens again.
    std::string quoted = "'";
    for (const char c : File.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return TOthersAccess{mode, "chmod 600 " + quoted + "'"};
}

void MaskNewFilePermissions(fs::perms Mask) {
    ::umask(ModeOf(Mask));
}

fs::path ProgramFile(std::error_code& Error) {
    return fs::canonical("/proc/self/exe", Error);
}

TProcessId CurrentProcessId() {
    return ::getpid();
}

struct TChildHandle {
    static pid_t Pid(const TChildProcess& Child) { return static_cast<pid_t>(Child.FHandle); }
};

namespace {

// The environment of a started program: this process's, with Changes made in order.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& Changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    for (const auto& [name, value] : Changes) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        if (value) entries.push_back(prefix + *value);
    }
    return entries;
}

std::vector<char*> NullEnded(std::vector<std::string>& Texts) {
    std::vector<char*> pointers;
    for (std::string& text : Texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Holds a posix_spawn object for the call and destroys it after.
template <class T, int (*Destroy)(T*)>
struct TSpawnObject {
    T Object;
    bool Made;
    explicit TSpawnObject(int (*Init)(T*)) : Made(Init(&Object) == 0) {}
    ~TSpawnObject() {
        if (Made) Destroy(&Object);
    }
};

// The exit code of a status of waitpid, 128 + the signal for one a signal ended.
int ExitCodeOf(int Status) {
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

}  // namespace

TChildProcess TChildProcess::Start(const TProgramStart& Program, std::error_code& Error) {
    Error.clear();
    std::vector<std::string> argumentTexts = {Program.Program.string()};
    argumentTexts.insert(argumentTexts.end(), Program.Arguments.begin(), Program.Arguments.end());
    std::vector<std::string> environmentTexts = ChildEnvironment(Program.Environment);
    std::vector<char*> arguments = NullEnded(argumentTexts), environment = NullEnded(environmentTexts);

    TSpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy> actions(
        posix_spawn_file_actions_init);
    TSpawnObject<posix_spawnattr_t, posix_spawnattr_destroy> attributes(posix_spawnattr_init);
    if (!actions.Made || !attributes.Made) {
        Error = std::make_error_code(std::errc::not_enough_memory);
        return {};
    }
    // The stop signals that this process blocks (BlockStopSignals) reach the program as they would
    // reach it from a shell: unblocked, with their default actions.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes.Object, &none);
    posix_spawnattr_setsigdefault(&attributes.Object, &defaults);
    posix_spawnattr_setflags(&attributes.Object, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Each stream's file is opened here, so that a file that cannot be opened fails the start with its
    // reason; the program gets a copy of the descriptor, this process closes its own afterwards.
    const auto open = [&](const std::optional<fs::path>& File, int Flags, TFile& Opened) -> bool {
        const int fd = ::open(File ? File->c_str() : "/dev/null", Flags | O_CLOEXEC, 0644);
        if (fd < 0) {
            Error = LastError();
            return false;
        }
        Opened = TFileHandle::Adopt(fd);
        return true;
    };
    TFile input, output, errors;
    const int writing = O_WRONLY | O_CREAT | O_TRUNC;
    if (!open(Program.Input, O_RDONLY, input) || !open(Program.Output, writing, output) ||
        (!Program.ErrorsToOutput && !open(Program.Errors, writing, errors)))
        return {};
    const TFile& errorsFile = Program.ErrorsToOutput ? output : errors;
    posix_spawn_file_actions_adddup2(&actions.Object, Fd(input), 0);
    posix_spawn_file_actions_adddup2(&actions.Object, Fd(output), 1);
    posix_spawn_file_actions_adddup2(&actions.Object, Fd(errorsFile), 2);
    // Nothing else of this process's: a socket or lock that another program holds on would outlive it.
    posix_spawn_file_actions_addclosefrom_np(&actions.Object, 3);
    if (Program.WorkingFolder)
        posix_spawn_file_actions_addchdir_np(&actions.Object, Program.WorkingFolder->c_str());

    pid_t pid = -1;
    if (const int failed = ::posix_spawn(&pid, arguments[0], &actions.Object, &attributes.Object,
                                         arguments.data(), environment.data())) {
        Error = {failed, std::generic_category()};
        return {};
    }
    TChildProcess child;
    child.FHandle = pid;
    child.FId = pid;
    return child;
}

std::optional<int> TChildProcess::Wait(std::chrono::milliseconds Limit) {
    if (!Running()) return FExitCode;
    // Looks again and again, a little longer each time: a program that ends at once is seen at once, one
    // that runs long costs few looks.
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(TChildHandle::Pid(*this), &status, WNOHANG);
        if (done == TChildHandle::Pid(*this) || (done < 0 && errno == ECHILD)) {
            FExitCode = done < 0 ? -1 : ExitCodeOf(status);  // -1: reaped by someone else
            FHandle = None;
            return FExitCode;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

std::error_code TChildProcess::Stop() {
    if (!Running()) return std::make_error_code(std::errc::no_such_process);
    if (::kill(TChildHandle::Pid(*this), SIGTERM) != 0) return LastError();
    return {};
}

void TChildProcess::Kill() {
    if (!Running()) return;
    ::kill(TChildHandle::Pid(*this), SIGKILL);
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(TChildHandle::Pid(*this), &status, 0)) < 0 && errno == EINTR) {
    }
    FExitCode = done < 0 ? -1 : ExitCodeOf(status);
    FHandle = None;
}

unsigned ProcessorCount() {
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
#endif
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::optional<TOpenFileLimit> OpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    return TOpenFileLimit{limit.rlim_cur, limit.rlim_max};
}

std::optional<TOpenFileLimit> RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    // An unlimited hard limit still stops at the kernel's ceiling (Linux's fs.nr_open, 1048576 unless set).
    for (const rlim_t wanted : {limit.rlim_max, std::min<rlim_t>(limit.rlim_max, 1u << 20)}) {
        if (wanted <= limit.rlim_cur) break;
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) break;
    }
    return OpenFileLimit();
}

std::optional<std::tm> LocalTime(std::time_t Moment) {
    std::tm tm{};
    if (::localtime_r(&Moment, &tm) == nullptr) return std::nullopt;
    return tm;
}

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The waiting thread is woken for Cancel by a stop signal sent to it alone: blocked, it ends the wait and
// kills nothing.
struct TStopWait::TState {
    TMutex Mutex;
    bool Cancelled GUARDED_BY(Mutex) = false;
    std::optional<pthread_t> Waiting GUARDED_BY(Mutex);  // the thread in sigwait
};

TStopWait::TStopWait() : FState(std::make_unique<TState>()) {}

TStopWait::~TStopWait() = default;

bool TStopWait::Wait() {
    {
        const TLock lock(FState->Mutex);
        if (FState->Cancelled) return false;
        FState->Waiting = ::pthread_self();
    }
    const sigset_t set = StopSignals();
    int signal = 0;
    ::sigwait(&set, &signal);
    const TLock lock(FState->Mutex);
    FState->Waiting.reset();
    return !FState->Cancelled;
}

void TStopWait::Cancel() {
    const TLock lock(FState->Mutex);
    FState->Cancelled = true;
    if (FState->Waiting) ::pthread_kill(*FState->Waiting, SIGTERM);
}

void RequestStop() {
    // Blocked in every thread, so it waits for the TStopWait's sigwait like one from outside.
    ::kill(::getpid(), SIGTERM);
}

void PrepareConsole() {}

std::optional<TSharedLibrary> TSharedLibrary::Load(const std::string& File, std::string& Why) {
    void* handle = ::dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return TSharedLibrary(handle);
    const char* why = ::dlerror();
    Why = why != nullptr ? ErrorText(std::string_view(why)) : "";
    return std::nullopt;
}

TSharedLibrary::TFunction TSharedLibrary::Function(const char* Name) const {
    return reinterpret_cast<TFunction>(::dlsym(FHandle, Name));
}

namespace {

// A thread's own conversion descriptor for one direction, opened on first use and closed with the thread:
// opening one costs more than converting a log entry, and a descriptor serves one thread at a time.
class TConverter {
public:
    TConverter(const char* To, const char* From) : FDescriptor(iconv_open(To, From)) {}
    ~TConverter() {
        if (Usable()) iconv_close(FDescriptor);
        FDescriptor = reinterpret_cast<iconv_t>(-1);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    bool Usable() const { return FDescriptor != reinterpret_cast<iconv_t>(-1); }
    iconv_t Descriptor() const { return FDescriptor; }

private:
    iconv_t FDescriptor;
};

// Converts with the thread's descriptor for To from From; an input sequence it cannot convert becomes
// '?', skipping SkipLength(byte) bytes.
template <typename SkipFn>
std::string Convert(TConverter& Converter, const char* From, std::string_view In, SkipFn SkipLength) {
    if (!Converter.Usable()) throw std::runtime_error(std::string("没有从 ") + From + " 转换文字的编码器");
    const iconv_t cd = Converter.Descriptor();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start whatever the last use left
    std::string out;
    out.reserve(In.size() + In.size() / 2);
    char* inPtr = const_cast<char*>(In.data());
    std::size_t inLeft = In.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): one '?' for the offending character.
        std::size_t skip = SkipLength(static_cast<unsigned char>(*inPtr), inLeft);
        out.push_back('?');
        inPtr += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view Utf8) {
    thread_local TConverter toGbk("GBK", "UTF-8");
    return Convert(toGbk, "UTF-8", Utf8, [](unsigned char b, std::size_t left) {
        std::size_t n = Utf8SequenceLength(b);
        return n == 0 ? 1 : std::min(n, left);
    });
}

std::string GbkToUtf8(std::string_view Gbk) {
    thread_local TConverter fromGbk("UTF-8", "GBK");
    return Convert(fromGbk, "GBK", Gbk, [](unsigned char b, std::size_t left) {
        return (b >= 0x81 && b <= 0xFE && left >= 2) ? std::size_t{2} : std::size_t{1};
    });
}

namespace {

volatile std::sig_atomic_t Interrupted = 0;
constexpr std::array<int, 3> InterruptingSignals{SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool InputIsTerminal() {
    return ::isatty(STDIN_FILENO) != 0;
}

struct TNoEcho::TSaved {
    termios Terminal{};
    std::array<struct sigaction, InterruptingSignals.size()> Actions{};
};

TNoEcho::TNoEcho() : FSaved(std::make_unique<TSaved>()) {
    if (::tcgetattr(STDIN_FILENO, &FSaved->Terminal) != 0) throw std::runtime_error("无法读取终端的设置");
    struct sigaction action {};
    action.sa_handler = [](int) { Interrupted = 1; };
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < InterruptingSignals.size(); ++i)
        ::sigaction(InterruptingSignals[i], &action, &FSaved->Actions[i]);
    termios quiet = FSaved->Terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
}

TNoEcho::~TNoEcho() {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved->Terminal);
    for (std::size_t i = 0; i < InterruptingSignals.size(); ++i)
        ::sigaction(InterruptingSignals[i], &FSaved->Actions[i], nullptr);
}

TInputRead ReadInputByte(char& Byte) {
    while (!Interrupted) {
        const ssize_t n = ::read(STDIN_FILENO, &Byte, 1);
        if (n == 1) return TInputRead::Byte;
        if (n == 0) return TInputRead::End;
        if (errno != EINTR) return TInputRead::Failed;
    }
    return TInputRead::Interrupted;
}

std::vector<std::string> Arguments(int Argc, char** Argv) {
    return std::vector<std::string>(Argv, Argv + Argc);
}

// The system's libraries take the bytes of file names as they are: UTF-8 here.
std::optional<std::string> Utf8ToSystemCodePage(std::string_view Utf8) {
    return std::string(Utf8);
}

std::string SystemCodePageToUtf8(std::string_view Text) {
    return std::string(Text);
}

std::string SystemCodePageName() {
    return "UTF-8";
}

std::vector<fs::path> SystemFolders() {
    return {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/usr", "/opt", "/etc", "/boot"};
}

bool SameFileName(const fs::path& A, const fs::path& B) {
    return A == B;
}

std::optional<fs::path> ProgramDataFolder() {
    return std::nullopt;
}

std::string StopRequestNames() {
    return "SIGINT、SIGTERM 或 SIGHUP";
}

}  // namespace Os
