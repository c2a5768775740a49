#include "tests/TestHome.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/KindList.h"
#include "base/TextCodec.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/InterfaceKind.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/Startup.h"
#include "host/StatusReport.h"

TTempDir::TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keybridge-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

namespace {
void ResetProcessState() {
    InterfaceKind = 0;
    KeepConnection = false;
    Doorlock = nullptr;
    HandDevice = nullptr;
    MemberDevice = nullptr;
    PoliceDevice = nullptr;
    ClearStatusReport();
}
}  // namespace

TProcessGuard::TProcessGuard(const std::filesystem::path& Home, bool WithRecordStore) {
    ResetProcessState();
    SetInterfaceKinds(KindList());
    SetProcessDateTimeFormats();
    FServices = std::make_unique<TProcessServices>(
        Home, WithRecordStore ? TRecordStoreStarter(StartDoorlockRecordManager) : TRecordStoreStarter());
}

TProcessGuard::~TProcessGuard() {
    ResetProcessState();
    FServices.reset();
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
    if (LogFile != nullptr) LogFile->WaitWritten(std::chrono::seconds(30));  // this process's own entries
    return GbkToUtf8(ReadFileBytes(TLogFile::FileNameFor(Home, Now())));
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
        names.insert(entry.path().filename());
    return names;
}
