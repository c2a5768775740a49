#pragma once
// One card encoder's settings. Encoder 1 is the one [DoorlockOption] describes (Option, whose port and
// folder the option dialog edits); encoders 2, 3, ... are the sections [Encoder2], [Encoder3], ... of the
// same Option.ini, with the same keys and the same defaults (a key a section lacks takes its own default,
// not encoder 1's value). Those are read once at start and never written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct TEncoderOption {
    std::int32_t Number = 1;
    std::string FileName;  // Option.ini; its folder holds relative Library and EncoderKeyFile names
    std::string PortName;
    std::string AppPath;
    std::string Library;      // empty: the shipped library
    std::string EncoderHost;  // HOST[:PORT]; empty: the library in this process
    std::string EncoderKeyFile;
    std::int32_t DeviceTimeoutSeconds = 0;

    // "DoorlockOption" for encoder 1, "Encoder<N>" for the others.
    std::string Section() const;
    // How the log, the status lines and the device's own lines name it (EncoderName).
    std::string DeviceName() const;
    // The library's index of PortName (TOption::PortIndexOf).
    int PortIndex() const;
    std::filesystem::path Home() const;
    std::chrono::milliseconds Limit() const { return std::chrono::seconds(DeviceTimeoutSeconds); }
    // The file the library is loaded from (LibraryInHome; the shipped library's path when empty).
    std::string LibraryFile() const;
};

// "门锁发卡器" for encoder 1, "门锁发卡器 2" for encoder 2, ...
std::string EncoderName(std::int32_t Number);

// The highest encoder number: the lock records name an encoder by up to three digits.
inline constexpr std::int32_t MaxEncoderNumber = 999;

// Encoder 1's settings as Option holds them now. Main thread: the option dialog changes them there.
TEncoderOption EncoderOneOption();

// The settings of a section [Encoder<Number>] without keys: every key's own default.
TEncoderOption DefaultEncoderOption(std::int32_t Number);

struct TEncoderSections {
    std::vector<TEncoderOption> Encoders;  // 2, 3, ... by number; a number without a section is no encoder
    // Sections that name no encoder, keys that are not an encoder's, values that gave the default: one
    // line each for a person, naming the file's section and key.
    std::vector<std::string> Warnings;
};

// The encoder sections of FileName: [EncoderN] with N from 2 to MaxEncoderNumber written without leading
// zeros, in any letter case (as every section name). A section that looks like one but names no such
// number, [Encoder1], and a second section of a number already read are left out with a warning.
TEncoderSections ReadEncoderSections(const std::string& FileName);
