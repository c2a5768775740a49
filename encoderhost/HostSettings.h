#pragma once
// The encoder host's settings: EncoderHost.ini in its home folder, GBK text like keybridge's Option.ini,
// section [EncoderHost]. A missing file or key gives the default.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char* HostSettingsFileName = "EncoderHost.ini";

struct THostSettings {
    std::int32_t Port{};            // where the host listens
    std::string KeyFile;            // the link's key (relative to the home); no default: it must be named
    std::string Library;            // the encoder library's file; empty: the shipped virtual encoder
    std::int32_t MaxConnections{};  // connections at once, beyond which the oldest idle one makes room

    // Warnings about keys that were not usable, and why the file could not be read (empty when it
    // could), one line each for a person.
    std::vector<std::string> Warnings;
    std::string ReadProblem;
};

THostSettings ReadHostSettings(const std::filesystem::path& Home);
