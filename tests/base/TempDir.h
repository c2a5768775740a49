#pragma once
// Test helpers that need no part of the server and build on every system: temporary folders, file
// contents, text lines and waiting for a condition.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A fresh folder under the system's temporary folder, only its owner's, removed with everything in it when
// the object goes.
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
// The lines of Text, without their LF; a last line without one counts too.
std::vector<std::string> TextLines(const std::string& Text);
// The names of everything directly in Folder.
std::set<std::string> FilesIn(const std::filesystem::path& Folder);

// Checks Condition until it holds, at most for Limit, with a short pause between checks; whether it held.
template <class TCondition>
bool WaitFor(TCondition&& Condition, std::chrono::milliseconds Limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
