#include "tests/TestHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/LogFileUnit.h"
#include "host/TextCodec.h"

TTempDir::TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keybridge-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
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

std::string ReadTodaysLog(const std::filesystem::path& Home) {
    return GbkToUtf8(ReadFileBytes(TLogFile::FileNameFor(Home, Now())));
}
