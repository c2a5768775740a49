#pragma once
// The record store of a home folder: what Option.ini's [Database] section asks for, and the start-up
// step that makes the process-wide DoorlockRecordManager and reports how it went. Main thread.

#include <filesystem>
#include <memory>
#include <string>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/StoreConnection.h"

// The record store of a home folder, from its Option.ini: [Database] Connection (default: the SQLite file
// Client.mdb in Home), [Database] StatementTimeoutSeconds (default 3; a value that is not a number goes to
// the status report), and the spool audit-spool.txt.
std::string RecordStoreConnection(const std::filesystem::path& Home);
// [Database] StatementTimeoutSeconds outside 1 to MaxStatementSeconds is treated like one that is not a
// number.
constexpr int MaxStatementSeconds = 3600;
TStoreLimits RecordStoreLimits(const std::filesystem::path& Home);
std::filesystem::path RecordStoreSpool(const std::filesystem::path& Home);

// How start-up's line of the record store begins ("记录库: <where>，已连接", or why it cannot be used).
inline const std::string RecordStoreLinePrefix = "记录库: ";

// Start-up step 4: makes DoorlockRecordManager for Home and opens it. The outcome goes to the status
// report (and a failure to the log); start-up goes on either way. Freeing the holder frees the store.
std::shared_ptr<void> StartDoorlockRecordManager(const std::filesystem::path& Home);
// The same with the store's own waits set (tests that would otherwise sleep through them).
std::shared_ptr<void> StartRecordStore(const std::filesystem::path& Home, const TStoreTimings& Timings);
// The same report for `--check`, from a connection of its own: the spool is only counted, so that a
// running service keeps it to itself.
void CheckDoorlockRecordStore(const std::filesystem::path& Home);
