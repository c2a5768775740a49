#include "client/ClientCommandLine.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/DateTime.h"
#include "base/StrUtils.h"

const char* const ClientUsage =
    "用法: keybridge-client [--host HOST] [--port PORT] [--timeout SECONDS] COMMAND [OPTIONS]\n"
    "\n"
    "像酒店管理系统（PMS）那样向 keybridge 发送一个门锁请求，并输出应答文档。\n"
    "\n"
    "命令:\n"
    "  issue --building B --floor F --room R --checkin \"yyyy-mm-dd hh:mm[:ss]\" --checkout \"...\"\n"
    "        [--copy] [--keep true|false] [--register-id ID] [--guest NAME]\n"
    "                    在发卡器上的卡上写这个房间的客人卡；--copy 写复制卡，--keep 请服务器\n"
    "                    保持连接（true）或不保持（false）\n"
    "  read              读发卡器上的卡，报告卡号\n"
    "  erase             注销发卡器上的卡\n"
    "  send FILE|-       把 FILE（或标准输入）中的文档原样发送\n"
    "\n"
    "选项:\n"
    "  --host HOST       服务器的地址或主机名（默认 127.0.0.1）\n"
    "  --port PORT       服务器的端口（默认 8886）\n"
    "  --timeout SECONDS 等待连接和应答的秒数（默认 60）\n"
    "  --help            显示本帮助并退出\n"
    "  --version         显示版本并退出\n"
    "\n"
    "退出码: 0 应答的 ResultCode 是 200，1 是 500，2 没有应答、连接出错、应答中没有这两个代码，\n"
    "或命令行有误。\n";

namespace {

int ParseNumber(const std::string& Option, const std::string& Text, int Min, int Max) {
    std::int32_t value = 0;
    if (!TryStrToInt(Text, value) || value < Min || value > Max) {
        throw EUsageError(Option + " 必须是 " + std::to_string(Min) + " 到 " + std::to_string(Max) +
                          " 之间的整数，不能是“" + Text + "”");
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
        throw EUsageError(Option + " 必须是 \"yyyy-mm-dd hh:mm[:ss]\" 形式的日期和时间，不能是“" + Text +
                          "”");
    }
}

bool ParseBoolean(const std::string& Option, const std::string& Text) {
    if (Text == "true") return true;
    if (Text == "false") return false;
    throw EUsageError(Option + " 必须是 true 或 false，不能是“" + Text + "”");
}

TClientCommand::TKind CommandKind(const std::string& Word) {
    static const std::map<std::string, TClientCommand::TKind, std::less<>> kinds = {
        {"issue", TClientCommand::TKind::Issue},
        {"read", TClientCommand::TKind::Read},
        {"erase", TClientCommand::TKind::Erase},
        {"send", TClientCommand::TKind::Send},
    };
    const auto found = kinds.find(Word);
    if (found == kinds.end()) throw EUsageError("未知命令“" + Word + "”");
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
            if (!known) throw EUsageError("未知选项“" + arg + "”");
            // The next option is not this one's value: "--guest --room 5" lacks the guest.
            if (i + 1 == Args.size() || Args[i + 1].starts_with("--"))
                throw EUsageError(arg + " 后面要写一个值");
            const std::string& value = Args[++i];
            if (arg == "--host") {
                if (value.empty()) throw EUsageError("--host 后面要写一个值");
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
    if (!kind) throw EUsageError("缺少命令（issue、read、erase 或 send）");
    command.Kind = *kind;

    const bool issue = command.Kind == TClientCommand::TKind::Issue;
    if (!issue && (copy || !issueOptions.empty())) {
        throw EUsageError((copy ? std::string("--copy") : issueOptions.begin()->first) +
                          " 只用于 issue 命令");
    }
    const std::size_t wantedOperands = command.Kind == TClientCommand::TKind::Send ? 1 : 0;
    if (operands.size() > wantedOperands) throw EUsageError("多余的参数“" + operands.back() + "”");
    if (operands.size() < wantedOperands) throw EUsageError("send 要有一个文件 FILE，或用 - 表示标准输入");
    if (wantedOperands == 1) command.SendFile = operands.front();

    if (issue) {
        TIssueCardRequest& request = command.Issue;
        const auto required = [&](const std::string& option) -> const std::string& {
            const auto found = issueOptions.find(option);
            if (found == issueOptions.end() || Trim(found->second).empty()) {
                throw EUsageError("issue 命令要有 " + option);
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
