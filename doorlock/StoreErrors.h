#pragma once
// The record store's error texts, as text only: what the log may show of a database's message, and what
// a person is told when the store cannot be used, in Chinese with the database's own words after it (as
// base/ErrorText.h words a system error). Any thread.

#include <exception>
#include <string>

#include "base/ErrorText.h"  // OneLineMessage

// Message (a database's or libpq's text) without the secrets of ConnectionString: its passwords in
// keyword form (password=...) and in a URI's user info (user:password@host), also percent-decoded, and
// every quoted piece of the string (libpq quotes the parts it cannot parse).
std::string ScrubSecrets(std::string Message, const std::string& ConnectionString);
// The message of a database error for the log, explained (ExplainStoreFailure): one line, without the
// values bound to the statement (guest names, registration ids) and without the connection string's
// secrets.
std::string StoreErrorForLog(const std::exception& Error, const std::string& ConnectionString);
// Why the store cannot be used, for a person: a reason in Chinese (with what to do, where there is
// something), then the library's text in brackets: "数据库被其他程序锁定（database is locked）". A text
// that begins in Chinese is explained already and stays as it is.
std::string ExplainStoreFailure(const std::string& LibraryText);
