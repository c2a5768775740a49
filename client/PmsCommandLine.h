#pragma once
// The command line of keybridge-pms: a command (new, duplicate, read, delete, send, link) with its options,
// or --help. Throws EUsageError (client/ClientCommandLine.h) with the reason.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientCommandLine.h"
#include "wire/LockRecord.h"

extern const char* const PmsUsage;

struct TPmsCommand {
    enum class TKind { Help, Version, Link, Record };
    TKind Kind = TKind::Help;
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 8887;  // 0 with --listen: a free port, which is printed
    bool Listen = false;
    TCodePage CodePage = TCodePage::Gbk;
    int TimeoutSeconds = 30;  // for the connection, the link's start and the answer, each
    // The data record to send (Record): a KR, KD, KZ or KM.
    std::optional<TLockRecord> Record;
};

// Args are the words after the program's name. Date and time fields of the record are stamped with Now.
TPmsCommand ParsePmsCommandLine(const std::vector<std::string>& Args, TDateTime Now);

// The exit status of an answer's AS; the other outcomes have their own.
int PmsExitStatus(const std::string& AnswerStatus);
inline constexpr int PmsExitNoAnswer = 8;
inline constexpr int PmsExitUsage = 9;
