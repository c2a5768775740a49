#pragma once
// The bench tool's settings: .\info.ini of the current working folder, which the bench only reads, and
// the encoder library they choose. Main thread.

#include <cstdint>
#include <string>

#include "icdll/IcdllLibrary.h"

inline constexpr const char* DefaultBenchCaption = "衡岭瑞通QX-50发卡机接口";

struct TBenchInfo {
    std::string Caption;
    std::string Library;  // the encoder library's file; empty: the shipped one
    std::string Path;     // the folder handed to the library as the port opens
    std::int32_t Port{};
    std::string Host;               // HOST[:PORT] of an encoder host, used instead of the library
    std::string KeyFile;            // the encoder link's key file, relative to the working folder
    std::int32_t TimeoutSeconds{};  // for connecting to the host and for each call
};

// What info.ini holds now; a missing file or key gives the default.
TBenchInfo ReadBenchInfo();

// The library that Info names (empty: the shipped one), or the calls sent to the encoder host that it
// names with the key of its keyfile. Throws std::runtime_error when that cannot be used.
TIcdllFunctions BenchLibrary(const TBenchInfo& Info);
