#include "tests/base/TempDir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

TTempDir::TTempDir() {
    namespace fs = std::filesystem;
    const fs::path parent = fs::temp_directory_path();
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 35);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "keybridge-test-";
        for (int i = 0; i < 8; ++i) name += "0123456789abcdefghijklmnopqrstuvwxyz"[digit(random)];
        std::error_code ec;
        if (fs::create_directory(parent / name, ec)) {  // false when another has the name
            FPath = parent / name;
            fs::permissions(FPath, fs::perms::owner_all, ec);
            if (ec) break;
            return;
        }
        if (ec) break;
    }
    throw std::runtime_error("cannot create a temporary folder in " + parent.string());
}

TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::filesystem::path& File, const std::string& Bytes) {
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    out << Bytes;
}

std::vector<std::string> TextLines(const std::string& Text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < Text.size(); at = end + 1) {
        end = Text.find('\n', at);
        if (end == std::string::npos) end = Text.size();
        lines.push_back(Text.substr(at, end - at));
    }
    return lines;
}

std::set<std::string> FilesIn(const std::filesystem::path& Folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.insert(entry.path().filename().string());
    return names;
}
