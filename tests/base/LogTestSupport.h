#pragma once
// What the tests of the log's writer and of the server's log share: the shape of an entry, a log file's
// entries, and (on POSIX) a named pipe as a log's file that holds up its writer as a stalled disk does.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/LogWriter.h"
#include "base/TextCodec.h"
#include "tests/base/TempDir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#endif

// "yyyy-mm-dd hh:nn:ss " as a regular expression.
inline const std::string LogStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

// One file for every day, as keybridge's log has it.
inline TLogWriter::TFileName OneLogFile(const std::filesystem::path& File) {
    return [File](std::string_view) { return File; };
}

// The texts of a log's entries in Bytes (GBK); a line that is not one whole entry fails the test.
inline std::vector<std::string> LogEntryTexts(const std::string& Bytes) {
    const std::regex entry(LogStamp + "([^\r]*)\r");
    std::istringstream lines(GbkToUtf8(Bytes));
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            texts.push_back(m[1]);
        else
            ADD_FAILURE() << "torn entry: " << line;
    }
    return texts;
}

// The sum of the counts of lost entries ("有 N 条日志未能写入") among Entries.
inline int LostEntriesCounted(const std::vector<std::string>& Entries) {
    const std::regex count("有 (\\d+) 条日志未能写入");
    int lost = 0;
    for (const std::string& entry : Entries) {
        std::smatch m;
        if (std::regex_match(entry, m, count)) lost += std::stoi(m[1]);
    }
    return lost;
}

#ifndef _WIN32
// A named pipe that nobody reads yet, as a log's file: opening it blocks the writer, as a stalled disk
// does, until Unstall opens the other end.
class TStalledLogFile {
public:
    TStalledLogFile() {
        if (::mkfifo(FPath.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe");
        std::signal(SIGPIPE, SIG_IGN);  // a writer let go after the test closed its end gets EPIPE
    }
    ~TStalledLogFile() {
        if (FReader >= 0) ::close(FReader);
    }
    TStalledLogFile(const TStalledLogFile&) = delete;
    TStalledLogFile& operator=(const TStalledLogFile&) = delete;

    // Opens the pipe's reading end, which lets the writer go on.
    void Unstall() {
        FReader = ::open(FPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(FReader, 0);
    }
    // The texts of the entries read from the pipe until one is Last (or the time is up).
    std::vector<std::string> ReadUntil(const std::string& Last) {
        const std::string end = Utf8ToGbk(" " + Last + "\r\n");
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!bytes.ends_with(end) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{FReader, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(FReader, buffer, sizeof buffer);
            if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(bytes.ends_with(end)) << GbkToUtf8(bytes);
        return LogEntryTexts(bytes);
    }

    const std::filesystem::path& Path() const { return FPath; }

private:
    TTempDir FDir;
    const std::filesystem::path FPath = FDir.Path() / "20240131.LOG";
    int FReader = -1;
};
#endif
