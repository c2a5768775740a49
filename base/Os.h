#pragma once
// The operating system behind one small interface: files appended whole, flushed to disk, locked with a
// time limit and replaced atomically; the process's stop requests; programs it starts; local time; shared
// libraries; the terminal. OsPosix.cpp is the only file that includes the system's own headers for these
// jobs; another system gets a file of its own with the same interface, chosen in CMake.
//
// Failures come back as std::error_code (the system's own error, whose message() is what a person reads),
// unless a function says otherwise. Nothing here logs or throws for a failure of the system call itself.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Os {

// An open file, owned: closed when it goes or on Close. Moves, never copies. Not shared between threads
// without a lock of the caller's.
class TFile {
public:
    TFile() = default;
    ~TFile();
    TFile(TFile&& Other) noexcept;
    TFile& operator=(TFile&& Other) noexcept;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    bool IsOpen() const { return FHandle != Closed; }
    void Close();

private:
    friend struct TFileHandle;  // the system's file reaches the handle through it
    static constexpr std::intptr_t Closed = -1;
    std::intptr_t FHandle = Closed;
};

enum class TAccess {
    Read,       // reads only
    ReadWrite,  // reads and writes anywhere
    Append,     // writes only, each at the end of the file as it is at that moment
};

struct TOpenOptions {
    TAccess Access = TAccess::Read;
    // Creates a missing file with these permissions, less the process's mask (MaskNewFilePermissions). On
    // Windows a file without rights for others gets an access list of its user, the system and the
    // administrators only; any other takes its folder's.
    bool Create = false;
    std::filesystem::perms Permissions =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // With Create: a file that exists already fails the open (std::errc::file_exists).
    bool Exclusive = false;
    // False: File being a symbolic link fails the open.
    bool FollowLink = true;
};

// Opens File; not inherited by programs this process starts. A closed file and Error on failure.
TFile OpenFile(const std::filesystem::path& File, const TOpenOptions& Options, std::error_code& Error);

// Writes Bytes to File (opened to Append) in one write, so that writers of this and other processes never
// tear one another's entries. A short write (a full disk, a size limit) is taken back, so the file never
// ends in a part of an entry; it fails with std::errc::no_space_on_device.
std::error_code AppendWhole(TFile& File, std::string_view Bytes);

// Writes Bytes at Offset, all of them or a failure.
std::error_code WriteAt(TFile& File, std::uint64_t Offset, std::string_view Bytes);
// At most Max bytes from Offset; fewer at the end of the file, none on failure.
std::string ReadAt(const TFile& File, std::uint64_t Offset, std::size_t Max);

// Puts what was written to File on the disk (its data, and of its metadata what reading it back needs).
// Returns when the disk has it, however long that takes: call it where a lock that others wait for is
// not held.
std::error_code FlushToDisk(TFile& File);

// The size of the open file.
std::error_code FileSize(const TFile& File, std::uint64_t& Size);
// Cuts File (opened for writing) to Size bytes.
std::error_code Truncate(TFile& File, std::uint64_t Size);

// Whether Name names File now: false once the file was moved, deleted or replaced under that name.
bool NamesFile(const std::filesystem::path& Name, const TFile& File);

// The whole of a regular file, read without blocking on what is not one (a FIFO, a device).
struct TFileContents {
    enum TOutcome { Read, Missing, Folder, NotRegular, Failed } Outcome = Read;
    std::string Bytes;      // Read: the file's bytes
    std::error_code Error;  // Failed: why
};
TFileContents ReadWholeFile(const std::filesystem::path& File);

struct TReplaceOptions {
    // Of the new file, exactly: the process's mask does not apply.
    std::filesystem::perms Permissions =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // The replaced file's permissions instead, when there is one.
    bool KeepPermissions = false;
    // On the disk before it takes File's name.
    bool Flush = false;
};
// Writes Bytes to a sibling temporary file and renames it over File, so a reader sees the old file or
// the new one, never a part. On failure File is as it was and the temporary file is gone.
std::error_code ReplaceWhole(const std::filesystem::path& File, std::string_view Bytes,
                             const TReplaceOptions& Options);

// Locks between processes and between the open files of one process: each holder opens the file itself.
// A lock goes with the file's Close (or the end of the process, however it ends).
enum class TLockKind { Exclusive, Shared };

// Takes the lock without waiting: std::errc::operation_would_block when another holds it (exclusively,
// or at all for Exclusive).
std::error_code TryLock(TFile& File, TLockKind Kind);

// Takes an exclusive lock on File, waiting for it until Deadline at the latest. The wait ends the moment
// the holder lets go (it is not a polling loop that a holder taking the lock back at once could starve).
// When the deadline comes first: std::errc::timed_out, and File is closed here, its handle kept by a
// waiter thread that lets go of the lock as soon as it gets it. On any other failure File stays open,
// unlocked. Throws std::system_error when no thread can be started to wait.
std::error_code LockUntil(TFile& File, std::chrono::steady_clock::time_point Deadline);

// Whether this process may create files in Folder; the reason when not.
std::error_code CheckWritableFolder(const std::filesystem::path& Folder);

// A private file (a key) that others than its owner may use: its permissions as the system writes them
// ("0644") and the command that makes it private again. Nothing when only its owner may use it, or when
// that cannot be told (Windows: a new key gets an owner-only access list; an existing one is not read).
struct TOthersAccess {
    std::string Mode;
    std::string Fix;
};
std::optional<TOthersAccess> OthersMayAccess(const std::filesystem::path& File);

// Permissions that files created from now on do not get (POSIX's umask); for the whole process.
void MaskNewFilePermissions(std::filesystem::perms Mask);

// The running program's file, its links resolved.
std::filesystem::path ProgramFile(std::error_code& Error);

using TProcessId = std::int64_t;
TProcessId CurrentProcessId();

// A program for this process to start: its file, its arguments, the changes to the environment that it
// inherits, its working folder, and where its standard streams go.
struct TProgramStart {
    std::filesystem::path Program{};
    // After the program's name, in UTF-8, each reaching the program as it is: no shell, no splitting.
    std::vector<std::string> Arguments{};
    // Changes to this process's environment, in order: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> Environment{};
    // None: this process's working folder.
    std::optional<std::filesystem::path> WorkingFolder{};
    // Standard input read from this file; output and errors written to these files, made anew. None: the
    // null device.
    std::optional<std::filesystem::path> Input{}, Output{}, Errors{};
    // Errors into Output's file too, in the order they are written (Errors is not looked at).
    bool ErrorsToOutput = false;
};

// A program that this process started, owned: it inherits its three standard streams and nothing else of
// this process's (no socket, file or lock). One that still runs when its owner goes is killed then, so
// none outlives its owner unseen. Moves, never copies. Not shared between threads without a lock of the
// caller's.
class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess() { Kill(); }
    TChildProcess(TChildProcess&& Other) noexcept
        : FHandle(std::exchange(Other.FHandle, None)), FId(Other.FId), FExitCode(Other.FExitCode) {}
    TChildProcess& operator=(TChildProcess&& Other) noexcept {
        if (this != &Other) {
            Kill();
            FHandle = std::exchange(Other.FHandle, None);
            FId = Other.FId;
            FExitCode = Other.FExitCode;
        }
        return *this;
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts Program; a process that never ran and Error when it cannot be started (no such program, a
    // stream's file that cannot be opened).
    static TChildProcess Start(const TProgramStart& Program, std::error_code& Error);

    // Whether it was started and has not been waited for to its end.
    bool Running() const { return FHandle != None; }
    TProcessId Id() const { return FId; }
    // Its exit code once it has ended, waiting for that at most Limit (0: only a look); nothing while it
    // still runs. On POSIX a program that a signal ended gives 128 + the signal, as a shell says it.
    std::optional<int> Wait(std::chrono::milliseconds Limit);
    // Asks it to stop as the system would, and does not wait: on POSIX SIGTERM; on Windows the stop event
    // of a program that waits for stop requests (BlockStopSignals), else Ctrl+Break on its console.
    std::error_code Stop();
    // Ends it at once, as a last resort, and waits for its end.
    void Kill();

private:
    friend struct TChildHandle;  // the system's process reaches the handle through it
    static constexpr std::intptr_t None = -1;
    std::intptr_t FHandle = None;  // POSIX: the process id; Windows: the process's handle
    TProcessId FId = 0;
    std::optional<int> FExitCode;  // once waited for
};

// The processors this process may run on (its affinity, which a container or taskset may narrow), at
// least 1.
unsigned ProcessorCount();

// The limit on the files (sockets included) that the process may have open at once: Soft holds now, Hard
// is as far as the process may raise it. Nothing where the system sets no such limit (Windows).
struct TOpenFileLimit {
    std::uint64_t Soft = 0;
    std::uint64_t Hard = 0;
};
std::optional<TOpenFileLimit> OpenFileLimit();
// Raises the soft limit to the hard one, as far as the system takes it, as servers do at start; the limit
// as it is afterwards.
std::optional<TOpenFileLimit> RaiseOpenFileLimit();

// The local time of Moment (the system's time zone and its daylight saving), or nothing when the system
// cannot say. Safe from any thread.
std::optional<std::tm> LocalTime(std::time_t Moment);

// The stop requests of the process: on POSIX SIGINT, SIGTERM and SIGHUP, which end it the same way (SIGHUP
// too, because a program started from a terminal that goes away must not be killed by it mid-write); on
// Windows the console's Ctrl+C, Ctrl+Break, close and shutdown events, and the process's stop event (which
// TChildProcess::Stop of another process sets).
// Makes every thread started afterwards leave them to a TStopWait, so none ends the process in the middle
// of a card write. Call first thing in main, before any thread starts.
void BlockStopSignals();

// Waits for a stop request. One thread waits; another may end the wait with Cancel. Needs BlockStopSignals.
class TStopWait {
public:
    TStopWait();
    ~TStopWait();
    TStopWait(const TStopWait&) = delete;
    TStopWait& operator=(const TStopWait&) = delete;

    // Blocks until a stop request comes (true) or Cancel is called (false); false at once after a Cancel.
    bool Wait();
    // From any thread: ends the Wait under way, or the next one, with false.
    void Cancel();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// From any thread: a stop request for the process, as the system's own would be (what a service's stop
// control calls). A TStopWait's Wait under way, or the next one, returns true.
void RequestStop();

// Makes standard output and standard error show the UTF-8 text the programs print (a console whose code
// page is another); nothing where the terminal takes UTF-8 already. Call first thing in main.
void PrepareConsole();

// A shared library, loaded for the life of the process: never unloaded, so that a call still running
// never loses its code.
class TSharedLibrary {
public:
    using TFunction = void (*)();

    // Loads File (a name without a folder is looked for where the system looks for libraries), its
    // symbols resolved now and kept to itself. Nothing when it cannot be loaded; Why then holds the
    // system's reason when it gives one.
    static std::optional<TSharedLibrary> Load(const std::string& File, std::string& Why);
    // The function called Name (cast it to its real type), or nullptr.
    TFunction Function(const char* Name) const;

private:
    explicit TSharedLibrary(void* Handle) : FHandle(Handle) {}
    void* FHandle;
};

// The GBK text of Option.ini and the log (code page 936): a character that GBK cannot hold, or bytes that
// are not UTF-8, become '?' (one per character or stray byte); bytes that are not GBK become '?' likewise.
std::string Utf8ToGbk(std::string_view Utf8);
std::string GbkToUtf8(std::string_view Gbk);

// Standard input, for a password typed at the terminal.
bool InputIsTerminal();

// The terminal of standard input with its echo off (the line end still shown) while it lives; meanwhile
// the stop requests interrupt ReadInputByte instead of ending the process, so the terminal always gets its
// echo back. Throws std::runtime_error "无法读取终端的设置". Main thread only.
class TNoEcho {
public:
    TNoEcho();
    ~TNoEcho();
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    struct TSaved;
    std::unique_ptr<TSaved> FSaved;
};

enum class TInputRead { Byte, End, Interrupted, Failed };
// One byte of standard input, UTF-8 also from a Windows console. Interrupted: a stop request came while a
// TNoEcho lives (now or before).
TInputRead ReadInputByte(char& Byte);

// The program's arguments in UTF-8, Argv[0] first: on Windows from the wide command line (Argv holds the
// ANSI code page, which loses every character outside it), elsewhere Argv as it is.
std::vector<std::string> Arguments(int Argc, char** Argv);

// Arguments(Argc, Argv) put in place of main's own, for as long as it lives: first thing in main.
class TUtf8Arguments {
public:
    TUtf8Arguments(int& Argc, char**& Argv) : FArguments(Arguments(Argc, Argv)) {
        for (std::string& argument : FArguments) FPointers.push_back(argument.data());
        FPointers.push_back(nullptr);
        Argc = static_cast<int>(FArguments.size());
        Argv = FPointers.data();
    }
    TUtf8Arguments(const TUtf8Arguments&) = delete;
    TUtf8Arguments& operator=(const TUtf8Arguments&) = delete;

private:
    std::vector<std::string> FArguments;
    std::vector<char*> FPointers;
};

// The 8-bit text of the system's libraries that take no UTF-8 (a lock vendor's DLL and its paths): on
// Windows the ANSI code page (GBK, 936, on a Chinese Windows), UTF-8 elsewhere. Nothing when a character
// has no place in it.
std::optional<std::string> Utf8ToSystemCodePage(std::string_view Utf8);
// Back to UTF-8; bytes that are not of the code page become '?'.
std::string SystemCodePageToUtf8(std::string_view Text);
// The code page as a person reads it: "936" on a Chinese Windows, "UTF-8" elsewhere.
std::string SystemCodePageName();

// The folders of the system and its installed programs, which a program never takes for its data: POSIX
// /bin, /sbin, /lib, /lib32, /lib64, /libx32, /usr, /opt, /etc and /boot; Windows the Windows folder and
// the Program Files folders. A drive's or the file system's root counts too (the caller checks it).
std::vector<std::filesystem::path> SystemFolders();
// Whether two file or folder names name the same (Windows ignores their letter case, POSIX does not).
bool SameFileName(const std::filesystem::path& A, const std::filesystem::path& B);
// The folder for the data of installed programs, kept apart from the programs (Windows' %ProgramData%),
// or nothing where the system has none for a program to choose (POSIX: a service names its home).
std::optional<std::filesystem::path> ProgramDataFolder();
// The stop requests of a console run as its help names them.
std::string StopRequestNames();

}  // namespace Os
