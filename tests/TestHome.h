#pragma once
// Shared test helpers: temporary folders and file contents.

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

std::string ReadFileBytes(const std::filesystem::path& File);
void WriteFileBytes(const std::filesystem::path& File, const std::string& Bytes);
// Today's log of Home (the log unit's file name), converted from GBK; empty when there is none.
std::string ReadTodaysLog(const std::filesystem::path& Home);
