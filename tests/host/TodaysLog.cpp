#include "tests/host/TodaysLog.h"

#include <algorithm>
#include <chrono>
#include <regex>

#include "base/TextCodec.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "tests/base/TempDir.h"

std::string ReadTodaysLog(const std::filesystem::path& Home) {
    if (LogFile != nullptr) LogFile->WaitWritten(std::chrono::seconds(30));  // this process's own entries
    return GbkToUtf8(ReadFileBytes(TLogFile::FileNameFor(Home, Now())));
}

std::vector<std::string> LogEntries(const std::filesystem::path& Home) {
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    const std::string log = ReadTodaysLog(Home);
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 2;
        std::smatch match;
        if (std::regex_search(line, match, stamp))
            entries.push_back(match.suffix());
        else if (!entries.empty())
            entries.back() += "\r\n" + line;
    }
    return entries;
}

std::vector<std::string> LogEntries(const std::filesystem::path& Home, std::size_t Skip) {
    std::vector<std::string> entries = LogEntries(Home);
    entries.erase(entries.begin(), entries.begin() + std::min(Skip, entries.size()));
    return entries;
}
