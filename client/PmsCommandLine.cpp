#include "client/PmsCommandLine.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/DateTime.h"
#include "base/StrUtils.h"
#include "wire/KeyRecord.h"

const char* const PmsUsage =
    "用法: keybridge-pms [--host HOST] [--port PORT] [--listen] [--code-page GBK|UTF-8] [--timeout 秒]\n"
    "                    [--encoder KC] [--workstation WS] 命令 [选项]\n"
    "\n"
    "像酒店管理系统（PMS）那样，用门锁记录（STX/ETX 记录）和 keybridge 通话：建立链路（LS，等待 "
    "LD、LR、LA，\n"
    "回答 LA），发一条钥匙记录，打印来往的每一条记录（→ 发出，← 收到），结束链路（LE），按应答的状态退出。\n"
    "\n"
    "命令:\n"
    "  new --room 房号 --departure yyyy-mm-dd [--departure-time HH:MM] [--guest 姓名] [--reservation "
    "预订号]\n"
    "                    新钥匙（KR，KT N）：房间以前的卡全部作废\n"
    "  duplicate （选项同 new）\n"
    "                    复制钥匙（KR，KT D）：以前的卡仍然有效\n"
    "  read              读发卡器上的卡（KZ）\n"
    "  delete [--room 房号] [--reservation 预订号]\n"
    "                    注销发卡器上的卡（KD）\n"
    "  send 记录         原样发送一条 KR、KD、KZ 或 KM 记录，例如 'KM|KC1|WS1|G#42|'（不含 STX 和 ETX）\n"
    "  link              只建立链路再结束它\n"
    "\n"
    "选项:\n"
    "  --host HOST       keybridge 的地址或名称；与 --listen 一起时是监听的地址（默认 127.0.0.1）\n"
    "  --port PORT       端口（默认 8887，即 [LockLink] Port 的默认值）；与 --listen 一起时 0 "
    "表示任一空闲端口\n"
    "  --listen          不去连接，而是监听并等待 keybridge 连接（[LockLink] Mode=connect 时）\n"
    "  --code-page 名称  记录的编码，GBK（默认）或 UTF-8，与 [LockLink] CodePage 一致\n"
    "  --timeout 秒      连接、链路建立和等待应答各自最多等多久（默认 30）\n"
    "  --encoder KC      发卡器编号（默认 1）\n"
    "  --workstation WS  工作站（默认 PMS1）\n"
    "  --help            显示本帮助后退出\n"
    "  --version         显示版本后退出\n"
    "\n"
    "退出状态: 0 应答 OK，1 UR（无法执行），2 BY（发卡器忙），3 RY（请重试），4 DE，5 DN，6 NA，\n"
    "7 应答没有可识别的 AS，8 没有应答（无法连接、链路没有建立或超时），9 命令行不对。\n";

namespace {

using TKind = TPmsCommand::TKind;

struct TCommandRow {
    const char* Name;
    TKind Kind;
    const char* RecordId;  // the record it sends
    std::set<std::string, std::less<>> Options;
};

const TCommandRow Commands[] = {
    {"new", TKind::Record, "KR", {"--room", "--departure", "--departure-time", "--guest", "--reservation"}},
    {"duplicate",
     TKind::Record,
     "KR",
     {"--room", "--departure", "--departure-time", "--guest", "--reservation"}},
    {"read", TKind::Record, "KZ", {}},
    {"delete", TKind::Record, "KD", {"--room", "--reservation"}},
    {"send", TKind::Record, "", {}},
    {"link", TKind::Link, "", {}},
};

const std::set<std::string, std::less<>> GlobalOptions = {"--host",    "--port",    "--code-page",
                                                          "--timeout", "--encoder", "--workstation"};

int ParseNumber(const std::string& Option, const std::string& Text, int Min, int Max) {
    std::int32_t value = 0;
    if (!TryStrToInt(Text, value) || value < Min || value > Max)
        throw EUsageError(Option + " 必须是 " + std::to_string(Min) + " 到 " + std::to_string(Max) +
                          " 的整数，而不是 '" + Text + "'");
    return value;
}

// A value that a record can carry as it is.
const std::string& FieldValue(const std::string& Option, const std::string& Value) {
    if (CleanLockValue(Value) != Value) throw EUsageError(Option + " 不能含有 | 或控制字符");
    return Value;
}

std::string DepartureDate(const std::string& Text) {
    TDateTime day = 0;
    try {
        day = StrToDateTimeExact(Text, "00:00");
    } catch (const EConvertError&) {
        throw EUsageError("--departure 必须是 yyyy-mm-dd 形式的日期，而不是 '" + Text + "'");
    }
    const int year = DecodeDateTime(day).Year;
    if (year < 2000 || year > 2099) throw EUsageError("--departure 必须在 2000 到 2099 年之间");
    return LockDate(day);
}

}  // namespace

TPmsCommand ParsePmsCommandLine(const std::vector<std::string>& Args, TDateTime Now) {
    TPmsCommand command;
    const TCommandRow* row = nullptr;
    std::vector<std::string> operands;
    std::map<std::string, std::string, std::less<>> options;
    bool portGiven = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        if (arg == "--help" || arg == "-h") return TPmsCommand{};
        if (arg == "--version") {
            command.Kind = TKind::Version;
            return command;
        }
        if (arg == "--listen") {
            command.Listen = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const bool known = GlobalOptions.contains(arg) ||
                               std::any_of(std::begin(Commands), std::end(Commands),
                                           [&](const TCommandRow& r) { return r.Options.contains(arg); });
            if (!known) throw EUsageError("不认识的选项 '" + arg + "'");
            if (i + 1 == Args.size() || Args[i + 1].starts_with("--")) throw EUsageError(arg + " 需要一个值");
            options[arg] = Args[++i];
            portGiven = portGiven || arg == "--port";
            continue;
        }
        if (row != nullptr) {
            operands.push_back(arg);
            continue;
        }
        const auto found = std::find_if(std::begin(Commands), std::end(Commands),
                                        [&](const TCommandRow& r) { return arg == r.Name; });
        if (found == std::end(Commands)) throw EUsageError("不认识的命令 '" + arg + "'");
        row = &*found;
    }
    if (row == nullptr) throw EUsageError("缺少命令（new、duplicate、read、delete、send 或 link）");
    command.Kind = row->Kind;
    for (const auto& [option, value] : options)
        if (!GlobalOptions.contains(option) && !row->Options.contains(option))
            throw EUsageError(option + " 不属于命令 " + row->Name);
    const std::size_t wanted = std::string_view(row->Name) == "send" ? 1 : 0;
    if (operands.size() > wanted) throw EUsageError("多余的参数 '" + operands.back() + "'");
    if (operands.size() < wanted) throw EUsageError("send 需要一条记录，例如 'KZ|KC1|WS1|'");

    const auto value = [&](const char* Option) -> std::optional<std::string> {
        const auto found = options.find(Option);
        if (found == options.end()) return std::nullopt;
        return FieldValue(Option, found->second);
    };
    if (const auto host = value("--host")) {
        if (host->empty()) throw EUsageError("--host 需要一个值");
        command.Host = *host;
    }
    if (portGiven)
        command.Port = static_cast<std::uint16_t>(
            ParseNumber("--port", *value("--port"), command.Listen ? 0 : 1, 65535));
    if (const auto page = value("--code-page")) {
        const std::optional<TCodePage> codePage = ParseCodePage(*page);
        if (!codePage) throw EUsageError("--code-page 必须是 GBK 或 UTF-8，而不是 '" + *page + "'");
        command.CodePage = *codePage;
    }
    if (const auto timeout = value("--timeout"))
        command.TimeoutSeconds = ParseNumber("--timeout", *timeout, 1, 86400);
    if (command.Kind == TKind::Link) return command;

    if (wanted == 1) {
        try {
            command.Record = ParseLockRecord(operands.front());
        } catch (const EBadLockRecord& e) {
            throw EUsageError(std::string("send 的记录不对: ") + e.what());
        }
        if (!KeyRecordTypeOf(command.Record->Id)) throw EUsageError("send 只发送 KR、KD、KZ 或 KM 记录");
        return command;
    }
    TLockRecord record{row->RecordId, {}};
    record.Add("KC", value("--encoder").value_or("1")).Add("WS", value("--workstation").value_or("PMS1"));
    if (record.Id == "KR") {
        const auto room = value("--room");
        const auto departure = value("--departure");
        if (!room || room->empty()) throw EUsageError(std::string(row->Name) + " 需要 --room");
        if (!departure) throw EUsageError(std::string(row->Name) + " 需要 --departure");
        record.Add("KT", std::string_view(row->Name) == "new" ? "N" : "D").Add("RN", *room);
        record.Add("GD", DepartureDate(*departure));
        if (const auto time = value("--departure-time")) {
            if (!ParseClockTime(*time))
                throw EUsageError("--departure-time 必须是 HH:MM 形式的时间，而不是 '" + *time + "'");
            record.Add("DT", *time);
        }
        if (const auto guest = value("--guest")) record.Add("GN", *guest);
        if (const auto reservation = value("--reservation")) record.Add("G#", *reservation);
        record.Add("K#", "1");
    } else if (record.Id == "KD") {
        if (const auto room = value("--room")) record.Add("RN", *room);
        if (const auto reservation = value("--reservation")) record.Add("G#", *reservation);
    }
    record.Add("DA", LockDate(Now)).Add("TI", LockTime(Now));
    command.Record = std::move(record);
    return command;
}

int PmsExitStatus(const std::string& AnswerStatus) {
    static const std::map<std::string, int, std::less<>> statuses = {
        {"OK", 0}, {"UR", 1}, {"BY", 2}, {"RY", 3}, {"DE", 4}, {"DN", 5}, {"NA", 6}};
    const auto found = statuses.find(AnswerStatus);
    return found == statuses.end() ? 7 : found->second;
}
