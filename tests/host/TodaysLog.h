#pragma once
// The daily log of a home as the tests read it: the file of today, its entries without their time
// stamps.

#include <filesystem>
#include <string>
#include <vector>

// Today's log of Home (the log unit's file name), converted from GBK; empty when there is none. Waits
// (within a limit) for the entries this process has queued.
std::string ReadTodaysLog(const std::filesystem::path& Home);

// Today's log entries of Home without their time stamps; an entry of several lines keeps its CR LF.
std::vector<std::string> LogEntries(const std::filesystem::path& Home);
// Entries after the first Skip ones.
std::vector<std::string> LogEntries(const std::filesystem::path& Home, std::size_t Skip);
