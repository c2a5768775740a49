#include "client/ClientCommandLine.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/DateTime.h"
#include "base/StrUtils.h"

const char* const ClientUsage =
    "Usage: keybridge-client [--host HOST] [--port PORT] [--timeout SECONDS] COMMAND [OPTIONS]\n"
    "\n"
    "Sends one door-lock request to keybridge, as a hotel management system (PMS) does, and prints the\n"
    "answer document.\n"
    "\n"
    "Commands:\n"
    "  issue --building B --floor F --room R --checkin \"yyyy-mm-dd hh:mm[:ss]\" --checkout \"...\"\n"
    "        [--copy] [--keep true|false] [--register-id ID] [--guest NAME]\n"
    "                    write a guest card for the room on the card on the encoder; --copy writes a\n"
    "                    copy card, --keep asks the server to keep connections open (true) or not (false)\n"
    "  read              read the card on the encoder and report its number\n"
    "  erase             erase the card on the encoder\n"
    "  send FILE|-       send the document in FILE (or standard input) as it is\n"
    "\n"
    "Options:\n"
    "  --host HOST       server address or name (default 127.0.0.1)\n"
    "  --port PORT       server port (default 8886)\n"
    "  --timeout SECONDS how long to wait for the connection and for the answer (default 60)\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 the answer's ResultCode is 200, 1 it is 500, 2 no answer, a connection error, an\n"
    "answer without either code, or a bad command line.\n";

namespace {

int ParseNumber(const std::string& Option, const std::string& Text, int Min, int Max) {
    std::int32_t value = 0;
    if (!TryStrToInt(Text, value) || value < Min || value > Max) {
        throw EUsageError(Option + " must be a whole number from " + std::to_string(Min) + " to " +
                          std::to_string(Max) + ", not '" + Text + "'");
    }
    return value;
}

// "yyyy-mm-dd hh:mm[:ss]" into the date and the time text, checked to name a real moment.
void ParseMoment(const std::string& Option, const std::string& Text, std::string& Date, std::string& Time) {
    const std::string trimmed = Trim(Text);
    const std::size_t blank = trimmed.find(' ');
    bool valid = blank != std::string::npos;
    if (valid) {
        Date = trimmed.substr(0, blank);
        Time = Trim(trimmed.substr(blank + 1));
        try {
            StrToDateTimeExact(Date, Time);  // what the server takes, nothing looser
        } catch (const EConvertError&) {
            valid = false;
        }
    }
    if (!valid) {
        throw EUsageError(Option + " must be a date and time of the form \"yyyy-mm-dd hh:mm[:ss]\", not '" +
                          Text + "'");
    }
}

bool ParseBoolean(const std::string& Option, const std::string& Text) {
    if (Text == "true") return true;
    if (Text == "false") return false;
    throw EUsageError(Option + " must be true or false, not '" + Text + "'");
}

TClientCommand::TKind CommandKind(const std::string& Word) {
    static const std::map<std::string, TClientCommand::TKind, std::less<>> kinds = {
        {"issue", TClientCommand::TKind::Issue},
        {"read", TClientCommand::TKind::Read},
        {"erase", TClientCommand::TKind::Erase},
        {"send", TClientCommand::TKind::Send},
    };
    const auto found = kinds.find(Word);
    if (found == kinds.end()) throw EUsageError("unknown command '" + Word + "'");
    return found->second;
}

}  // namespace

TClientCommand ParseClientCommandLine(const std::vector<std::string>& Args) {
    TClientCommand command;
    std::optional<TClientCommand::TKind> kind;
    std::vector<std::string> operands;
    std::map<std::string, std::string> issueOptions;  // option -> value, checked once the command is known
    bool copy = false;

    static const std::set<std::string, std::less<>> issueValueOptions = {
        "--building", "--floor", "--room", "--checkin", "--checkout", "--keep", "--register-id", "--guest"};
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        if (arg == "--help" || arg == "-h") return TClientCommand{};
        if (arg == "--version") {
            command.Kind = TClientCommand::TKind::Version;
            return command;
        }
        if (arg == "--copy") {
            copy = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const bool known =
                arg == "--host" || arg == "--port" || arg == "--timeout" || issueValueOptions.contains(arg);
            if (!known) throw EUsageError("unknown option '" + arg + "'");
            // The next option is not this one's value: "--guest --room 5" lacks the guest.
            if (i + 1 == Args.size() || Args[i + 1].starts_with("--"))
                throw EUsageError(arg + " needs a value");
            const std::string& value = Args[++i];
            if (arg == "--host") {
                if (value.empty()) throw EUsageError("--host needs a value");
                command.Host = value;
            } else if (arg == "--port") {
                command.Port = static_cast<std::uint16_t>(ParseNumber(arg, value, 1, 65535));
            } else if (arg == "--timeout") {
                command.TimeoutSeconds = ParseNumber(arg, value, 1, 86400);
            } else {
                issueOptions[arg] = value;
            }
            continue;
        }
        if (!kind) {
            kind = CommandKind(arg);
        } else {
            operands.push_back(arg);
        }
    }
    if (!kind) throw EUsageError("a command is missing (issue, read, erase or send)");
    command.Kind = *kind;

    const bool issue = command.Kind == TClientCommand::TKind::Issue;
    if (!issue && (copy || !issueOptions.empty())) {
        throw EUsageError((copy ? std::string("--copy") : issueOptions.begin()->first) +
                          " belongs to the issue command");
    }
    const std::size_t wantedOperands = command.Kind == TClientCommand::TKind::Send ? 1 : 0;
    if (operands.size() > wantedOperands) throw EUsageError("unexpected argument '" + operands.back() + "'");
    if (operands.size() < wantedOperands) throw EUsageError("send needs a FILE, or - for standard input");
    if (wantedOperands == 1) command.SendFile = operands.front();

    if (issue) {
        TIssueCardRequest& request = command.Issue;
        const auto required = [&](const std::string& option) -> const std::string& {
            const auto found = issueOptions.find(option);
            if (found == issueOptions.end() || Trim(found->second).empty()) {
                throw EUsageError("issue needs " + option);
            }
            return found->second;
        };
        request.Building = required("--building");
        request.Floor = required("--floor");
        request.Room = required("--room");
        ParseMoment("--checkin", required("--checkin"), request.CheckInDate, request.CheckInTime);
        ParseMoment("--checkout", required("--checkout"), request.CheckOutDate, request.CheckOutTime);
        request.IsCopy = copy;
        if (issueOptions.contains("--keep")) request.Keep = ParseBoolean("--keep", issueOptions["--keep"]);
        request.RegisterId = issueOptions["--register-id"];
        request.GuestName = issueOptions["--guest"];
    }
    return command;
}
