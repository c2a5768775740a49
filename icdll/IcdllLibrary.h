#pragma once
// The encoder library loaded at run time: the six functions of the call contract, resolved by name into
// one table. Programs choose the file in their settings; an empty name is the library shipped with them
// (libICDLL.so, found through their run path). The table holds callables, so that an encoder on another
// machine (link/RemoteEncoder.h) stands where a library would.

#include <filesystem>
#include <functional>
#include <string>

#include "icdll/ICDLL.h"

struct TIcdllFunctions {
    std::function<uint8_t(int32_t port, uint8_t* path)> OpenPort;
    std::function<void()> ClosePort;
    std::function<void()> Beep;  // _beep
    std::function<uint8_t(uint8_t* cardData, int32_t mode)> IssueCard;
    std::function<uint8_t(uint8_t* buffer, int32_t capacity, int32_t* number)> ReadCard;
    std::function<uint8_t()> CancelCard;
    // Why the last OpenPort failed, as the library says (OpenPortProblem); empty when it cannot say.
    std::function<std::string()> OpenProblem;
};

// The file name of the shipped library (libICDLL.so; ICDLL.dll on Windows, as the build names it), and
// where it is: beside the program (a build) or in its private library folder ../lib/keybridge (an install).
inline constexpr const char* ShippedIcdll = KEYBRIDGE_SHIPPED_ICDLL;
std::string ShippedIcdllPath();

// Loads File (empty: the shipped library; a name without a folder is looked for where the system looks for
// libraries) and resolves the six functions, and OpenPortProblem where the library has it. The table's
// OpenPort takes its folder in UTF-8 and hands it to the library in the system's code page
// (IcdllPathProblem); one that the code page cannot hold is answered ICDLL_OPEN_BAD_PATH without a call. The
// library stays loaded for the life of the process, so that a call still running never loses its code.
// Throws std::runtime_error naming the file, or the file and the function that it lacks.
TIcdllFunctions LoadIcdll(const std::string& File);

// Why the lock-system folder Path (UTF-8) cannot reach a library of this system, for the log and the
// status line; empty when it can.
std::string IcdllPathProblem(const std::string& Path);

// The file that a Library setting names for a program whose home is Home: a relative name that the home
// holds is taken from there, any other as it is (the system's search for a bare name; empty is the
// shipped library).
std::string LibraryInHome(const std::filesystem::path& Home, const std::string& Library);
