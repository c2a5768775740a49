// Windows' own error codes (GetLastError's and the sockets'), which the C++ library maps to std::errc
// only in part, and which it words only in part.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "base/ErrorText.h"

TErrorCause NativeErrorCause(const std::error_code& Error) {
    if (Error.category() != std::system_category()) return TErrorCause::Other;
    switch (Error.value()) {
        case WSAEADDRINUSE:
            return TErrorCause::AddressInUse;
        case ERROR_ACCESS_DENIED:
        case WSAEACCES:
            return TErrorCause::AccessDenied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_MOD_NOT_FOUND:
            return TErrorCause::NoSuchFile;
        case ERROR_BAD_EXE_FORMAT:
            return TErrorCause::WrongFormat;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return TErrorCause::FileInUse;
        case WSAECONNREFUSED:
            return TErrorCause::ConnectionRefused;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case ERROR_BROKEN_PIPE:
            return TErrorCause::ConnectionReset;
        case WSAETIMEDOUT:
        case WAIT_TIMEOUT:
        case ERROR_TIMEOUT:
        case ERROR_SEM_TIMEOUT:
            return TErrorCause::TimedOut;
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
            return TErrorCause::HostNotFound;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
            return TErrorCause::NetworkUnreachable;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return TErrorCause::DiskFull;
        case ERROR_WRITE_PROTECT:
            return TErrorCause::ReadOnly;
        default:
            return TErrorCause::Other;
    }
}

std::string SystemMessage(const std::error_code& Error) {
    if (Error.category() != std::system_category()) return OneLineMessage(Error.message());
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(Error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (length > 0) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(std::max(size, 0)));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
    }
    LocalFree(text);
    utf8 = OneLineMessage(utf8);
    if (!utf8.empty()) return utf8;
    // A system without the text (Wine has none for some socket errors): the C++ library's, or the code.
    const std::string library = OneLineMessage(Error.message());
    return library.starts_with("Unknown error") ? "错误代码 " + std::to_string(Error.value()) : library;
}
