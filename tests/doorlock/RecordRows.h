#pragma once
// The record store's SQLite file as the tests see it from outside: rows of a query, and a lock that
// another program holds on it.

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

// Another connection holding the SQLite file in an exclusive transaction, as a backup or a browser might.
class TExclusiveLock {
public:
    explicit TExclusiveLock(const std::filesystem::path& Database);
    ~TExclusiveLock() { Release(); }
    TExclusiveLock(const TExclusiveLock&) = delete;
    TExclusiveLock& operator=(const TExclusiveLock&) = delete;
    void Release();

private:
    sqlite3* FDb = nullptr;
};

// Every value as text ("" for null).
using TRows = std::vector<std::vector<std::string>>;
// Throws std::runtime_error with SQLite's message when the file or the statement fails.
TRows QueryRows(const std::filesystem::path& Database, const std::string& Sql);
