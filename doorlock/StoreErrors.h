#pragma once
// The record store's error texts, as text only: what the log may show of a database's message, and what
// a person is told when the store cannot be used. Any thread.

#include <exception>
#include <string>

// Message (a database's or libpq's text) without the secrets of ConnectionString: its passwords in
// keyword form (password=...) and in a URI's user info (user:password@host), also percent-decoded, and
// every quoted piece of the string (libpq quotes the parts it cannot parse).
std::string ScrubSecrets(std::string Message, const std::string& ConnectionString);
// Message on one line: database messages often span lines; a log entry is one line.
std::string OneLineMessage(const std::string& Message);
// The message of a database error for the log: one line, without the values bound to the statement
// (guest names, registration ids) and without the connection string's secrets.
std::string StoreErrorForLog(const std::exception& Error, const std::string& ConnectionString);
// Why the store cannot be used, for a person: a reason in Chinese (with what to do, where there is
// something) followed by the library's text.
std::string ExplainStoreFailure(const std::string& LibraryText);
