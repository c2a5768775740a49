// The operating-system interface on Windows (7 and later; 32- and 64-bit).
//
// File names go to the system as UTF-16 (std::filesystem's wide form). Locks are byte-range locks on one
// byte far beyond any real data, so that they exclude other lockers and nobody's reads or writes.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/ErrorText.h"
#include "base/LockWaiter.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/ThreadRules.h"
#include "base/Utf8.h"

namespace fs = std::filesystem;

namespace Os {

// A closed TFile holds -1, which is INVALID_HANDLE_VALUE.
struct TFileHandle {
    static HANDLE Handle(const TFile& File) { return reinterpret_cast<HANDLE>(File.FHandle); }
    static TFile Adopt(HANDLE Handle) {
        TFile file;
        file.FHandle = reinterpret_cast<std::intptr_t>(Handle);
        return file;
    }
    // The handle leaves File, which is closed afterwards.
    static HANDLE Release(TFile& File) {
        return reinterpret_cast<HANDLE>(std::exchange(File.FHandle, TFile::Closed));
    }
};

namespace {

// The system's error as the portable one the callers compare with (std::errc) where there is one, so that
// "file exists" or "no such file" mean the same on every system; the system's own code otherwise.
std::error_code ErrorOf(DWORD Code) {
    switch (Code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_LOCK_VIOLATION:
        case ERROR_SHARING_VIOLATION:
            return std::make_error_code(std::errc::operation_would_block);
        case ERROR_DIRECTORY:
            return std::make_error_code(std::errc::not_a_directory);
        case ERROR_CANT_RESOLVE_FILENAME:
            return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        default:
            return {static_cast<int>(Code), std::system_category()};
    }
}

std::error_code LastError() {
    return ErrorOf(::GetLastError());
}

HANDLE Handle(const TFile& File) {
    return TFileHandle::Handle(File);
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED At(std::uint64_t Offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(Offset);
    at.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    return at;
}

// The byte whose lock is the file's lock: far past any data, so locking it blocks no read or write.
constexpr std::uint64_t LockByte = std::uint64_t{1} << 62;

// One write of all of Bytes (a single call for at most 4 GiB less one), at At; the bytes written.
std::error_code WriteOnce(HANDLE File, std::string_view Bytes, OVERLAPPED At, DWORD& Written) {
    Written = 0;
    if (Bytes.size() > MAXDWORD) return std::make_error_code(std::errc::file_too_large);
    if (::WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, &At)) return {};
    return LastError();
}

std::wstring Widen(UINT CodePage, std::string_view Bytes, DWORD Flags = 0) {
    if (Bytes.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CodePage, Flags, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CodePage, Flags, Bytes.data(), static_cast<int>(Bytes.size()), wide.data(), n);
    return wide;
}

std::string Narrow(UINT CodePage, std::wstring_view Wide) {
    if (Wide.empty()) return {};
    // Characters the code page cannot hold become '?'.
    const char* fallback = CodePage == CP_UTF8 ? nullptr : "?";
    const int n = ::WideCharToMultiByte(CodePage, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0,
                                        fallback, nullptr);
    if (n <= 0) return {};
    std::string bytes(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CodePage, 0, Wide.data(), static_cast<int>(Wide.size()), bytes.data(), n, fallback,
                          nullptr);
    return bytes;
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
    if (FHandle != Closed) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(FHandle, Closed)));
}

namespace {

// The access list of a new file that only its owner may use (a key): this process's user, and the system
// and the administrators, who can take any file anyway; nothing inherited from the folder. Nothing when
// it cannot be made, which fails the open rather than make the file with the folder's list.
std::shared_ptr<void> OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    wchar_t* user = nullptr;
    if (!known || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user))
        return nullptr;
    const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(user) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    ::LocalFree(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return nullptr;
    return std::shared_ptr<void>(descriptor, ::LocalFree);
}

}  // namespace

TFile OpenFile(const fs::path& File, const TOpenOptions& Options, std::error_code& Error) {
    // Appends are writes at the end of the file (AppendWhole's offset of all ones), which a handle with
    // write access can also take back.
    const DWORD access = Options.Access == TAccess::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = !Options.Create ? OPEN_EXISTING : Options.Exclusive ? CREATE_NEW : OPEN_ALWAYS;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (Options.FollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // A new file that others may not read (the key; the log and the spool, which on POSIX the service's
    // group may read, a group Windows has no counterpart of) gets an access list saying so: its user, the
    // system and the administrators. Other new files take the folder's.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    std::shared_ptr<void> ownerOnly;
    if (Options.Create && (Options.Permissions & fs::perms::others_all) == fs::perms::none) {
        ownerOnly = OwnerOnlyDescriptor();
        if (!ownerOnly) {
            Error = LastError();
            return {};
        }
        security.lpSecurityDescriptor = ownerOnly.get();
    }
    HANDLE handle =
        ::CreateFileW(File.wstring().c_str(), access, ShareAll, &security, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Error = LastError();
        return {};
    }
    TFile file = TFileHandle::Adopt(handle);
    if (!Options.FollowLink) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle, &info)) {
            Error = LastError();
            return {};
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            Error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return {};
        }
    }
    Error.clear();
    return file;
}

std::error_code AppendWhole(TFile& File, std::string_view Bytes) {
    // An offset of all ones writes at the end of the file as it is at that moment, atomically among
    // writers of every process.
    OVERLAPPED end{};
    end.Offset = end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const std::error_code error = WriteOnce(Handle(File), Bytes, end, written);
    if (!error && written == Bytes.size()) return {};
    if (written > 0) {
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(Handle(File), &size) && size.QuadPart >= written) {
            FILE_END_OF_FILE_INFO cut{};
            cut.EndOfFile.QuadPart = size.QuadPart - written;
            ::SetFileInformationByHandle(Handle(File), FileEndOfFileInfo, &cut, sizeof cut);
        }
    }
    return error && error != std::errc::no_space_on_device
               ? error
               : std::make_error_code(std::errc::no_space_on_device);
}

std::error_code WriteAt(TFile& File, std::uint64_t Offset, std::string_view Bytes) {
    DWORD written = 0;
    if (const std::error_code error = WriteOnce(Handle(File), Bytes, At(Offset), written)) return error;
    return written == Bytes.size() ? std::error_code() : std::make_error_code(std::errc::no_space_on_device);
}

std::string ReadAt(const TFile& File, std::uint64_t Offset, std::size_t Max) {
    std::string bytes(std::min<std::size_t>(Max, MAXDWORD), '\0');
    OVERLAPPED at = At(Offset);
    DWORD n = 0;
    if (!::ReadFile(Handle(File), bytes.data(), static_cast<DWORD>(bytes.size()), &n, &at)) n = 0;
    bytes.resize(n);
    return bytes;
}

std::error_code FlushToDisk(TFile& File) {
    return ::FlushFileBuffers(Handle(File)) ? std::error_code() : LastError();
}

std::error_code FileSize(const TFile& File, std::uint64_t& Size) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Handle(File), &size)) return LastError();
    Size = static_cast<std::uint64_t>(size.QuadPart);
    return {};
}

std::error_code Truncate(TFile& File, std::uint64_t Size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(Size);
    return ::SetFileInformationByHandle(Handle(File), FileEndOfFileInfo, &end, sizeof end) ? std::error_code()
                                                                                           : LastError();
}

namespace {

// The volume and file number of an open file: what names one file whatever its name.
std::optional<std::pair<DWORD, std::uint64_t>> Identity(HANDLE File) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(File, &info)) return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

bool NamesFile(const fs::path& Name, const TFile& File) {
    HANDLE named = ::CreateFileW(Name.wstring().c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const auto namedId = Identity(named);
    ::CloseHandle(named);
    const auto openId = Identity(Handle(File));
    return namedId && openId && *namedId == *openId;
}

TFileContents ReadWholeFile(const fs::path& File) {
    TFileContents contents;
    // Folders open too (backup semantics), so that they are told apart from a failure.
    HANDLE file = ::CreateFileW(File.wstring().c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        contents.Error = LastError();
        contents.Outcome = contents.Error == std::errc::no_such_file_or_directory ? TFileContents::Missing
                                                                                  : TFileContents::Failed;
        return contents;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        contents.Outcome = TFileContents::Failed;
        contents.Error = LastError();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        contents.Outcome = TFileContents::Folder;
    } else if (::GetFileType(file) != FILE_TYPE_DISK) {
        contents.Outcome = TFileContents::NotRegular;
    } else {
        char buffer[65536];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
                contents.Outcome = TFileContents::Failed;
                contents.Error = LastError();
                break;
            }
            if (n == 0) break;
            contents.Bytes.append(buffer, n);
        }
    }
    ::CloseHandle(file);
    if (contents.Outcome != TFileContents::Read) contents.Bytes.clear();
    return contents;
}

namespace {

// Renames From over To. Windows refuses while another program has To open (a reader, or a virus scanner
// or indexer looking at the new file), so a refusal is tried again for up to a second before it counts.
std::error_code RenameOver(const fs::path& From, const fs::path& To, bool WriteThrough) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (WriteThrough ? MOVEFILE_WRITE_THROUGH : 0);
    for (;;) {
        if (::MoveFileExW(From.wstring().c_str(), To.wstring().c_str(), flags)) return {};
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            std::chrono::steady_clock::now() >= deadline)
            return ErrorOf(error);
        ::Sleep(20);
    }
}

}  // namespace

std::error_code ReplaceWhole(const fs::path& File, std::string_view Bytes, const TReplaceOptions& Options) {
    // Permissions are the folder's inherited ones here: Options.Permissions and KeepPermissions have no
    // Windows meaning.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    fs::path temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFF));
        temp = File;
        temp += suffix;
        file = ::CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return LastError();
    }
    if (file == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::file_exists);
    std::error_code error;
    for (std::size_t done = 0; !error && done < Bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(file, Bytes.data() + done, chunk, &n, nullptr))
            error = LastError();
        else if (n == 0)
            error = std::make_error_code(std::errc::io_error);
        done += n;
    }
    if (!error && Options.Flush && !::FlushFileBuffers(file)) error = LastError();
    if (!::CloseHandle(file) && !error) error = LastError();
    if (!error) error = RenameOver(temp, File, Options.Flush);
    if (error) ::DeleteFileW(temp.wstring().c_str());
    return error;
}

namespace {

bool LockByteOf(HANDLE File, DWORD Flags) {
    OVERLAPPED at = At(LockByte);
    return ::LockFileEx(File, Flags, 0, 1, 0, &at) != 0;
}

}  // namespace

std::error_code TryLock(TFile& File, TLockKind Kind) {
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (Kind == TLockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockByteOf(Handle(File), flags)) return {};
    return LastError();  // ERROR_LOCK_VIOLATION: operation_would_block
}

std::error_code LockUntil(TFile& File, std::chrono::steady_clock::time_point Deadline) {
    const std::error_code tried = TryLock(File, TLockKind::Exclusive);
    if (tried != std::errc::operation_would_block) return tried;
    // As on POSIX: a waiter that gave up leaves the handle to the thread, which drops the lock with it once
    // the holder lets go.
    const HANDLE file = Handle(File);
    const std::optional<std::error_code> taken = WaitForLock(
        [file] { return LockByteOf(file, LOCKFILE_EXCLUSIVE_LOCK) ? std::error_code() : LastError(); },
        [file] { ::CloseHandle(file); }, Deadline);
    if (taken) return *taken;
    TFileHandle::Release(File);
    return std::make_error_code(std::errc::timed_out);
}

std::optional<TOthersAccess> OthersMayAccess(const fs::path&) {
    return std::nullopt;  // see Os.h
}

std::error_code CheckWritableFolder(const fs::path& Folder) {
    // Rights on Windows are the folder's access list, which only a try answers.
    const DWORD attributes = ::GetFileAttributesW(Folder.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::make_error_code(std::errc::not_a_directory);
    wchar_t name[MAX_PATH];
    if (!::GetTempFileNameW(Folder.wstring().c_str(), L"kb", 0, name)) return LastError();
    ::DeleteFileW(name);
    return {};
}

void MaskNewFilePermissions(fs::perms) {
    // New files take the access list their folder passes on.
}

fs::path ProgramFile(std::error_code& Error) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            Error = LastError();
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    return fs::weakly_canonical(fs::path(name), Error);
}

TProcessId CurrentProcessId() {
    return ::GetCurrentProcessId();
}

unsigned ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// Sockets and files are kernel handles, which Windows limits only by memory.
std::optional<TOpenFileLimit> OpenFileLimit() {
    return std::nullopt;
}

std::optional<TOpenFileLimit> RaiseOpenFileLimit() {
    return std::nullopt;
}

std::optional<std::tm> LocalTime(std::time_t Moment) {
    std::tm tm{};
    if (::localtime_s(&tm, &Moment) != 0) return std::nullopt;
    return tm;
}

namespace {

// The stop requests of the process, counted: one that comes while nobody waits is kept for the next Wait.
struct TStops {
    TMutex Mutex;
    std::condition_variable_any Changed;
    int Pending GUARDED_BY(Mutex) = 0;
};

TStops& Stops() {
    static TStops stops;  // never destroyed before the console's handler thread is done with it
    return stops;
}

std::atomic<bool> InputInterrupted{false};
std::atomic<bool> NoEchoLives{false};

BOOL WINAPI OnConsoleEvent(DWORD Event) {
    switch (Event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (NoEchoLives) {
                InputInterrupted = true;
                return TRUE;
            }
            RequestStop();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: give the stop the time a call under way needs to be
            // answered (main's return ends the process, and this wait with it, sooner).
            RequestStop();
            ::Sleep(5000);
            return TRUE;
        default:  // a user logging off, which a service outlives and a console program hears as a close
            return TRUE;
    }
}

// The event by which another process asks Process to stop (TChildProcess::Stop): in the session's own
// namespace, so only the session's processes and the administrators can open it.
std::wstring StopEventName(DWORD Process) {
    return L"Local\\keybridge-stop-" + std::to_wstring(Process);
}

}  // namespace

void BlockStopSignals() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // Once per process: the stop event, and a thread that hears it for the life of the process.
    static const bool listening = [] {
        HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, StopEventName(::GetCurrentProcessId()).c_str());
        if (event == nullptr) return false;
        std::thread([event] {
            while (::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) RequestStop();
        }).detach();
        return true;
    }();
    (void)listening;
}

void RequestStop() {
    TStops& stops = Stops();
    const TLock lock(stops.Mutex);
    ++stops.Pending;
    stops.Changed.notify_all();
}

struct TChildHandle {
    static HANDLE Handle(const TChildProcess& Child) { return reinterpret_cast<HANDLE>(Child.FHandle); }
};

namespace {

// Argument as the program's C runtime (and CommandLineToArgvW) reads it back: in quotes when it holds a
// space, a tab or a quote, or is empty; a quote, and the backslashes before a quote or the closing one,
// escaped with backslashes.
std::wstring Quoted(const std::wstring& Argument) {
    if (!Argument.empty() && Argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return Argument;
    std::wstring quoted = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < Argument.size() && Argument[i] == L'\\') ++i, ++backslashes;
        if (i == Argument.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        quoted.append(Argument[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted.push_back(Argument[i]);
    }
    return quoted + L"\"";
}

// The environment block of a started program: this process's variables with Changes made in order (names
// of any letter case being one), sorted by name as the system keeps them.
std::wstring ChildEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& Changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
            entries.emplace_back(entry);
        ::FreeEnvironmentStringsW(block);
    }
    // The name of an entry; one of the hidden "=C:=C:\\..." kind keeps its leading '='.
    const auto name = [](const std::wstring& Entry) { return Entry.substr(0, Entry.find(L'=', 1)); };
    const auto same = [](const std::wstring& A, const std::wstring& B) {
        return ::CompareStringOrdinal(A.data(), static_cast<int>(A.size()), B.data(),
                                      static_cast<int>(B.size()), TRUE) == CSTR_EQUAL;
    };
    for (const auto& [variable, value] : Changes) {
        const std::wstring wide = Widen(CP_UTF8, variable);
        std::erase_if(entries, [&](const std::wstring& e) { return same(name(e), wide); });
        if (value) entries.push_back(wide + L"=" + Widen(CP_UTF8, *value));
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& A, const std::wstring& B) {
        const std::wstring a = name(A), b = name(B);
        return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) block += entry + L'\0';
    return block + L'\0';
}

// A handle that the started program inherits: File, or the null device; nullptr and Error on failure.
HANDLE InheritedFile(const std::optional<fs::path>& File, bool Write, std::error_code& Error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Others may read an output file while the program writes it.
    HANDLE handle = ::CreateFileW(
        File ? File->wstring().c_str() : L"NUL", Write ? GENERIC_WRITE : GENERIC_READ, ShareAll, &inherit,
        Write && File ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    Error = LastError();
    return nullptr;
}

}  // namespace

TChildProcess TChildProcess::Start(const TProgramStart& Program, std::error_code& Error) {
    Error.clear();
    std::wstring commandLine = Quoted(Program.Program.wstring());
    for (const std::string& argument : Program.Arguments)
        commandLine += L" " + Quoted(Widen(CP_UTF8, argument));
    std::wstring environment = ChildEnvironment(Program.Environment);

    // The three standard handles, the only ones the program inherits.
    std::vector<std::unique_ptr<void, decltype(&::CloseHandle)>> opened;
    const auto open = [&](const std::optional<fs::path>& File, bool Write) -> HANDLE {
        HANDLE handle = InheritedFile(File, Write, Error);
        if (handle != nullptr) opened.emplace_back(handle, ::CloseHandle);
        return handle;
    };
    HANDLE input = open(Program.Input, false);
    HANDLE output = input ? open(Program.Output, true) : nullptr;
    HANDLE errors = !output ? nullptr : Program.ErrorsToOutput ? output : open(Program.Errors, true);
    if (errors == nullptr) return {};
    std::vector<HANDLE> inherited = {input, output};
    if (errors != output) inherited.push_back(errors);

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        Error = LastError();
        return {};
    }
    const std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>,
                          decltype(&::DeleteProcThreadAttributeList)>
        listKept(list, ::DeleteProcThreadAttributeList);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        Error = LastError();
        return {};
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = list;
    const std::wstring folder = Program.WorkingFolder ? Program.WorkingFolder->wstring() : std::wstring();
    PROCESS_INFORMATION started{};
    // A process group of its own, which a Ctrl+Break can be sent to without reaching this process.
    if (!::CreateProcessW(
            nullptr, commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
            environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
        Error = LastError();
        return {};
    }
    ::CloseHandle(started.hThread);
    TChildProcess child;
    child.FHandle = reinterpret_cast<std::intptr_t>(started.hProcess);
    child.FId = started.dwProcessId;
    return child;
}

std::optional<int> TChildProcess::Wait(std::chrono::milliseconds Limit) {
    if (!Running()) return FExitCode;
    const DWORD limit = static_cast<DWORD>(std::clamp<std::int64_t>(Limit.count(), 0, INFINITE - 1));
    if (::WaitForSingleObject(TChildHandle::Handle(*this), limit) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    FExitCode = ::GetExitCodeProcess(TChildHandle::Handle(*this), &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(TChildHandle::Handle(*this));
    FHandle = None;
    return FExitCode;
}

std::error_code TChildProcess::Stop() {
    if (!Running()) return std::make_error_code(std::errc::no_such_process);
    if (HANDLE event =
            ::OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName(static_cast<DWORD>(FId)).c_str())) {
        const bool set = ::SetEvent(event);
        const std::error_code error = set ? std::error_code() : LastError();
        ::CloseHandle(event);
        return error;
    }
    // A program without the stop event (one that does not wait for stop requests, or not yet).
    if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(FId))) return {};
    return LastError();
}

void TChildProcess::Kill() {
    if (!Running()) return;
    ::TerminateProcess(TChildHandle::Handle(*this), 1);
    Wait(std::chrono::milliseconds(INFINITE - 1));
}

namespace {

// Standard output or error on a console: its UTF-8 written as UTF-16 (WriteConsoleW), which every console
// shows whatever its code page. A sequence cut at the buffer's end waits for the rest. Main thread's
// streams; the streams' own users serialise it.
class TConsoleBuffer : public std::streambuf {
public:
    explicit TConsoleBuffer(HANDLE Console) : FConsole(Console) { setp(FBuffer, FBuffer + sizeof FBuffer); }

protected:
    int_type overflow(int_type C) override {
        sync();
        if (traits_type::eq_int_type(C, traits_type::eof())) return traits_type::not_eof(C);
        *pptr() = traits_type::to_char_type(C);
        pbump(1);
        return C;
    }

    int sync() override {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        // The bytes up to the last sequence that is not complete yet.
        std::size_t whole = n;
        for (std::size_t back = 1; back <= std::min<std::size_t>(n, 3); ++back) {
            const auto b = static_cast<unsigned char>(pbase()[n - back]);
            if ((b & 0xC0) == 0x80) continue;
            if (Utf8SequenceLength(b) > back) whole = n - back;
            break;
        }
        const std::wstring wide = Widen(CP_UTF8, std::string_view(pbase(), whole));
        DWORD written = 0;
        const bool ok = wide.empty() || ::WriteConsoleW(FConsole, wide.data(),
                                                        static_cast<DWORD>(wide.size()), &written, nullptr);
        std::memmove(FBuffer, pbase() + whole, n - whole);
        setp(FBuffer, FBuffer + sizeof FBuffer);
        pbump(static_cast<int>(n - whole));
        return ok ? 0 : -1;
    }

private:
    HANDLE FConsole;
    char FBuffer[4096];
};

// The console behind a standard handle, or nothing when it is a file or a pipe.
HANDLE ConsoleOf(DWORD Standard) {
    HANDLE handle = ::GetStdHandle(Standard);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

void PrepareConsole() {
    // Narrow writes that reach the console (C's stdio) in UTF-8 too.
    ::SetConsoleOutputCP(CP_UTF8);
    // Kept for the whole process: the streams flush into them at exit.
    if (HANDLE console = ConsoleOf(STD_OUTPUT_HANDLE)) {
        std::cout.flush();
        std::cout.rdbuf(new TConsoleBuffer(console));
    }
    if (HANDLE console = ConsoleOf(STD_ERROR_HANDLE)) {
        std::cerr.flush();
        std::cerr.rdbuf(new TConsoleBuffer(console));
    }
}

struct TStopWait::TState {
    bool Cancelled = false;  // guarded by Stops().Mutex
};

TStopWait::TStopWait() : FState(std::make_unique<TState>()) {}

TStopWait::~TStopWait() = default;

bool TStopWait::Wait() {
    TStops& stops = Stops();
    const TLock lock(stops.Mutex);
    stops.Changed.wait(stops.Mutex,
                       [&]() REQUIRES(stops.Mutex) { return FState->Cancelled || stops.Pending > 0; });
    if (FState->Cancelled) return false;
    --stops.Pending;
    return true;
}

void TStopWait::Cancel() {
    TStops& stops = Stops();
    const TLock lock(stops.Mutex);
    FState->Cancelled = true;
    stops.Changed.notify_all();
}

std::optional<TSharedLibrary> TSharedLibrary::Load(const std::string& File, std::string& Why) {
    const fs::path path = PathFromUtf8(File);
    // A library named with its folder finds the libraries it needs in that folder first, as a vendor's
    // library installed beside its own helpers expects; no error box stops the program when it fails.
    DWORD previousMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = path.has_parent_path()
                         ? ::LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                         : ::LoadLibraryW(path.wstring().c_str());
    const DWORD error = ::GetLastError();
    ::SetThreadErrorMode(previousMode, nullptr);
    if (module != nullptr) return TSharedLibrary(module);
    Why = File + ": " + ErrorText(std::error_code(static_cast<int>(error), std::system_category()));
    return std::nullopt;
}

TSharedLibrary::TFunction TSharedLibrary::Function(const char* Name) const {
    return reinterpret_cast<TFunction>(
        reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(FHandle), Name)));
}

namespace {

constexpr UINT Gbk = 936;

void AppendUtf8(std::string& Out, char32_t C) {
    if (C < 0x80) {
        Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
        Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
        Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
        Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
}

// The character of the well-formed UTF-8 sequence of Length bytes at Bytes, or nothing when it is not one
// (a stray continuation, an overlong form, a surrogate, past U+10FFFF).
std::optional<char32_t> DecodeUtf8(const unsigned char* Bytes, std::size_t Length) {
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t c = Length == 1 ? Bytes[0] : Bytes[0] & (0x7F >> Length);
    for (std::size_t i = 1; i < Length; ++i) {
        if ((Bytes[i] & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (Bytes[i] & 0x3F);
    }
    if (c < Least[Length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return c;
}

}  // namespace

std::string Utf8ToGbk(std::string_view Utf8) {
    // Decoded here, so that a bad sequence is one '?' for the bytes its lead byte claims (or one stray
    // byte), and a character beyond the BMP, which GBK never holds, one '?' rather than one per half.
    std::string out;
    out.reserve(Utf8.size());
    std::wstring run;  // characters waiting for the code page, converted together
    const auto flush = [&] {
        out += Narrow(Gbk, run);
        run.clear();
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(Utf8.data());
    for (std::size_t i = 0; i < Utf8.size();) {
        if (bytes[i] < 0x80 && run.empty()) {
            out.push_back(static_cast<char>(bytes[i++]));
            continue;
        }
        const std::size_t length = Utf8SequenceLength(bytes[i]);
        const std::size_t left = Utf8.size() - i;
        const std::optional<char32_t> c =
            length != 0 && length <= left ? DecodeUtf8(bytes + i, length) : std::nullopt;
        if (c && *c < 0x10000) {
            run.push_back(static_cast<wchar_t>(*c));
        } else {
            flush();
            out.push_back('?');
        }
        i += length == 0 ? 1 : std::min(length, left);
    }
    flush();
    return out;
}

std::string GbkToUtf8(std::string_view Gbk936) {
    // Converted whole when every byte is good GBK (the usual case), character by character otherwise so
    // that each bad one becomes one '?'.
    const std::wstring whole = Widen(Gbk, Gbk936, MB_ERR_INVALID_CHARS);
    if (!whole.empty() || Gbk936.empty()) return Narrow(CP_UTF8, whole);
    std::string out;
    out.reserve(Gbk936.size() + Gbk936.size() / 2);
    for (std::size_t i = 0; i < Gbk936.size();) {
        const auto b = static_cast<unsigned char>(Gbk936[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const std::size_t length = b >= 0x81 && b <= 0xFE && Gbk936.size() - i >= 2 ? 2 : 1;
        const std::wstring c = Widen(Gbk, Gbk936.substr(i, length), MB_ERR_INVALID_CHARS);
        if (c.size() == 1)
            AppendUtf8(out, c[0]);
        else
            out.push_back('?');
        i += length;
    }
    return out;
}

bool InputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

struct TNoEcho::TSaved {
    DWORD Mode = 0;
};

TNoEcho::TNoEcho() : FSaved(std::make_unique<TSaved>()) {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!::GetConsoleMode(input, &FSaved->Mode)) throw std::runtime_error("无法读取终端的设置");
    ::SetConsoleMode(input, FSaved->Mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    NoEchoLives = true;
}

TNoEcho::~TNoEcho() {
    ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), FSaved->Mode);
    NoEchoLives = false;
    // The line end that the hidden line's Enter did not show.
    std::fputs("\n", stdout);
}

namespace {

// What a console read gave beyond the byte handed out (a character is up to four UTF-8 bytes). Main
// thread, as the reads.
std::string ConsoleInput;

// One character from the console, as UTF-8 into ConsoleInput: the console's narrow reads give its input
// code page, which loses what lies outside it.
TInputRead ReadConsoleCharacter(HANDLE Console) {
    wchar_t units[2];
    DWORD n = 0;
    if (!::ReadConsoleW(Console, units, 1, &n, nullptr))
        return ::GetLastError() == ERROR_OPERATION_ABORTED ? TInputRead::Interrupted : TInputRead::Failed;
    if (n == 0) return InputInterrupted ? TInputRead::Interrupted : TInputRead::End;
    if (units[0] == 0x1A) return TInputRead::End;  // Ctrl+Z, the console's end of input
    if (units[0] >= 0xD800 && units[0] <= 0xDBFF && ::ReadConsoleW(Console, units + 1, 1, &n, nullptr) &&
        n == 1)
        ConsoleInput += Narrow(CP_UTF8, std::wstring_view(units, 2));
    else
        ConsoleInput += Narrow(CP_UTF8, std::wstring_view(units, 1));
    return TInputRead::Byte;
}

}  // namespace

TInputRead ReadInputByte(char& Byte) {
    if (HANDLE console = ConsoleOf(STD_INPUT_HANDLE); console != nullptr && ConsoleInput.empty()) {
        const TInputRead read = ReadConsoleCharacter(console);
        if (InputInterrupted) return TInputRead::Interrupted;
        if (read != TInputRead::Byte) return read;
    }
    if (!ConsoleInput.empty()) {
        Byte = ConsoleInput.front();
        ConsoleInput.erase(0, 1);
        return TInputRead::Byte;
    }
    DWORD n = 0;
    const bool read = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &Byte, 1, &n, nullptr);
    // Ctrl+C ends a console read with nothing read.
    if (InputInterrupted) return TInputRead::Interrupted;
    if (read) return n == 1 ? TInputRead::Byte : TInputRead::End;
    return ::GetLastError() == ERROR_OPERATION_ABORTED ? TInputRead::Interrupted : TInputRead::Failed;
}

std::vector<std::string> Arguments(int Argc, char** Argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(Argv, Argv + Argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(CP_UTF8, wide[i]));
    ::LocalFree(wide);
    return arguments;
}

std::optional<std::string> Utf8ToSystemCodePage(std::string_view Utf8) {
    if (Utf8.empty()) return std::string();
    const std::wstring wide = Widen(CP_UTF8, Utf8, MB_ERR_INVALID_CHARS);
    if (wide.empty()) return std::nullopt;
    // No nearest look-alike either: a path must name the folder it names.
    BOOL lost = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                        static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost) return std::nullopt;
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          text.data(), n, nullptr, &lost);
    return text;
}

std::string SystemCodePageToUtf8(std::string_view Text) {
    return Narrow(CP_UTF8, Widen(CP_ACP, Text));
}

std::string SystemCodePageName() {
    return std::to_string(::GetACP());
}

namespace {

std::optional<fs::path> KnownFolder(REFKNOWNFOLDERID Folder) {
    wchar_t* path = nullptr;
    const bool known = SUCCEEDED(::SHGetKnownFolderPath(Folder, 0, nullptr, &path));
    std::optional<fs::path> folder;
    if (known) folder = fs::path(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::vector<fs::path> SystemFolders() {
    std::vector<fs::path> folders;
    for (REFKNOWNFOLDERID id : {FOLDERID_Windows, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86})
        if (std::optional<fs::path> folder = KnownFolder(id)) folders.push_back(*folder);
    // The 64-bit Program Files, which a 32-bit program's known folder does not name.
    wchar_t native[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"ProgramW6432", native, MAX_PATH);
    if (n > 0 && n < MAX_PATH) folders.emplace_back(std::wstring(native, n));
    return folders;
}

bool SameFileName(const fs::path& A, const fs::path& B) {
    const std::wstring a = A.wstring(), b = B.wstring();
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

std::optional<fs::path> ProgramDataFolder() {
    return KnownFolder(FOLDERID_ProgramData);
}

std::string StopRequestNames() {
    return "Ctrl+C 或 Ctrl+Break";
}

}  // namespace Os
