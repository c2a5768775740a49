#pragma once
// The command line of keybridge-client: a command (issue, read, erase, send) with its options, or --help.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/ClientRequest.h"

// A command line that cannot be carried out; the message names what is wrong.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

extern const char* const ClientUsage;

struct TClientCommand {
    enum class TKind { Help, Version, Issue, Read, Erase, Send };
    TKind Kind = TKind::Help;
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 8886;
    int TimeoutSeconds = 60;  // how long to wait for the connection and for the answer
    TIssueCardRequest Issue;  // issue only
    std::string SendFile;     // send only; "-" is standard input
};

// Args are the words after the program's name. Throws EUsageError.
TClientCommand ParseClientCommandLine(const std::vector<std::string>& Args);
