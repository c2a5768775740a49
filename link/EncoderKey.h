#pragma once
// The encoder link's shared secret: 32 random bytes, kept in a file of its own as 64 hexadecimal digits
// and a line end, so that it can be copied as text. Never logged or shown.

#include <array>
#include <filesystem>
#include <string>

struct TEncoderKey {
    static constexpr std::size_t Size = 32;
    std::array<unsigned char, Size> Bytes{};

    TEncoderKey() = default;
    TEncoderKey(const TEncoderKey&) = default;
    TEncoderKey& operator=(const TEncoderKey&) = default;
    ~TEncoderKey();  // wipes the bytes
};

// Makes a new random key in File, readable and writable by its owner only. Never replaces a file that
// exists. Throws std::runtime_error that names the file and the reason.
void WriteNewKeyFile(const std::filesystem::path& File);

// The key in File. Throws std::runtime_error naming the file and what is wrong with it (missing,
// unreadable, open to others than its owner with the command that makes it private, not a key), never
// its contents.
TEncoderKey ReadKeyFile(const std::filesystem::path& File);

// Makes libsodium ready (once per process; later calls return at once). Throws std::runtime_error.
void StartSodium();

// File as a setting names it: relative to Home unless absolute; empty stays empty.
std::filesystem::path KeyFileInHome(const std::filesystem::path& Home, const std::string& File);
