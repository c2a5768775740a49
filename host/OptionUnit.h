#pragma once
// [DoorlockOption] settings of the card encoder. Written only on the main thread (option dialog);
// PortName and AppPath are read on the main thread only (the driver opens the port there).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/SettingsTable.h"

class TOption {
public:
    explicit TOption(std::string FileName);  // reads nothing; every field holds its default

    void Load();
    // Raises std::runtime_error "Unable to write to <path>", or the refusal of TIniFile::WriteRefusal
    // when Load could not read the file or the file cannot be read now.
    void Save();
    // 0 for "COM1" ... 5 for "COM6" (exact, case-sensitive); -1 for any other name.
    int PortIndex() const { return PortIndexOf(PortName); }
    static int PortIndexOf(const std::string& PortName);

    // Each field but FileName holds the key of its name; default and range are its row in Settings().
    std::string FileName;
    std::string AppPath;
    std::string PortName;
    std::string DoorlockType;
    std::int32_t DbType{};
    // Read at start, never saved by the option dialog:
    std::string Library;                  // the encoder library's file; empty: the shipped one
    std::int32_t DeviceTimeoutSeconds{};  // how long a request waits for the encoder
    std::string EncoderHost;              // HOST[:PORT] of an encoder host, used instead of the library
    std::string EncoderKeyFile;           // the encoder link's key file, relative to the home folder

    // The keys that Load found unusable, each with the default it used instead.
    std::vector<std::string> LoadWarnings;
    // Why Load could not read Option.ini (TIniFile::ReadProblem); empty when it could or there is none.
    std::string LoadError;

    static constexpr std::int32_t MaxTimeoutSeconds = 3600;

    // Every key of the class, in the order Load reads them and Save writes the Saved ones.
    static std::span<const TSetting<TOption>> Settings();
};
