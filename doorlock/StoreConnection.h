#pragma once
// The record store's connection strings (SOCI form: "backend://parameters"), as text only: made for a
// SQLite file, given the store's limits, described for status lines. Opens nothing; any thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

struct TStoreLimits {
    std::chrono::seconds Connect{5};    // PostgreSQL connect_timeout, unless the connection string sets one
    std::chrono::seconds Statement{3};  // PostgreSQL statement_timeout; SQLite's busy timeout
};

// The SQLite file at Path, as a URI file name (so no character of the path can end or change the string),
// opened read-write: opening it fails when the file is missing.
std::string SqliteConnectionString(const std::filesystem::path& Path);
// ConnectionString with the limits applied: for PostgreSQL connect_timeout (unless it names one) and
// TCP keepalives; for SQLite a busy timeout (unless it names one).
std::string ConnectionWithLimits(const std::string& ConnectionString, const TStoreLimits& Limits);
// The backend ("sqlite3", "postgresql", "odbc") and where it is (file, host and database, or an ODBC data
// source's name, server, database or file), never a secret.
std::string DescribeConnection(const std::string& ConnectionString);
// The value of "Key=N" in a keyword connection string, or nothing.
std::optional<long> ConnectionNumber(const std::string& ConnectionString, const std::string& Key);
// The string that may make the SQLite file: the default string's mode=rw becomes mode=rwc. Any other
// string is returned as it is.
std::string ConnectionForCreating(std::string ConnectionString);
