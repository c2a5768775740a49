#pragma once
// What went wrong, for the person at the desk: a Chinese sentence first, then what the system or the
// library said, in brackets: "端口已被占用（Address already in use）". Every program and layer words a
// system error through here. Any thread.

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

enum class TErrorCause {
    Other,
    AddressInUse,
    AccessDenied,
    NoSuchFile,
    FileInUse,
    ConnectionRefused,
    ConnectionReset,
    TimedOut,
    HostNotFound,
    NetworkUnreachable,
    DiskFull,
    ReadOnly,
    IsAFolder,
    NotAFolder,
    WrongFormat,  // a library or program of another system or of the other width (32 and 64 bits)
    DatabaseLocked,
    NotADatabase,
    CannotWrite,  // a text that says only that (an INI file's "Unable to write to …")
};

// The cause of a system error: an errno value, a Windows or socket error, a condition of std::errc.
TErrorCause ErrorCause(const std::error_code& Error);
// The system's own codes that std::errc does not stand for (Windows' socket errors, say), or Other. One
// file per system (ErrorTextPosix.cpp, ErrorTextWindows.cpp) knows them.
TErrorCause NativeErrorCause(const std::error_code& Error);
// The cause that a system's or library's text names (in English, as they say it), or Other.
TErrorCause ErrorCause(std::string_view Text);

// The cause in Chinese: "端口已被占用"; Other: the general "系统出错".
std::string_view CauseText(TErrorCause Cause);

// What the system says of Error, on one line: on Windows its own wording, which the C++ library lacks for
// socket errors, or the code where the system has none. Defined in the system's file, as NativeErrorCause.
std::string SystemMessage(const std::error_code& Error);

// Message on one line: a system's or a database's text often spans lines, a log entry or status line is one.
std::string OneLineMessage(std::string_view Message);

// "端口已被占用（Address already in use）": the cause of Error and the system's text.
std::string ErrorText(const std::error_code& Error);
// The same for a caught error: a std::system_error by its code (with its whole text in the brackets),
// anything else by its text.
std::string ErrorText(const std::exception& Error);
// The same for a system's or library's text. A text with Chinese in it is ours (or worded already) and is
// returned as it is, on one line, so that an error is never worded twice.
std::string ErrorText(std::string_view Original);
