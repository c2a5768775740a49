// virtual-encoder: puts cards on the virtual encoder of a lock-system folder, takes them away, shows them,
// injects faults and changes the folder's settings. Exit codes: 0 done, 1 the folder could not be read or
// written, 2 bad arguments.

#include <charconv>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "icdll/EncoderFolder.h"

namespace {

const char* const Usage =
    "用法: virtual-encoder COMMAND DIR [--port N] [ARGUMENTS]\n"
    "\n"
    "操作状态保存在门锁系统文件夹 DIR 中的虚拟发卡器。程序通过 ICDLL 库打开它，门锁系统路径写 DIR；\n"
    "端口 N 是 OpenPort 的端口序号（0 = COM1，这里的默认值）。\n"
    "\n"
    "命令:\n"
    "  init DIR                      把 DIR 设为门锁系统文件夹（已有的设置保留）\n"
    "  put DIR [--port N] KIND       在发卡器上放一张新卡；KIND 是下列之一\n"
    "                                  blank        空白卡，可以发卡\n"
    "                                  guest DATA   存有 DATA（29 个字符）的客人卡\n"
    "                                  foreign      别家酒店的卡\n"
    "                                  invalid      无效卡\n"
    "                                  password     卡密码不同的卡\n"
    "                                  staff        员工卡（不是客人卡）\n"
    "  take DIR [--port N]           把卡拿走\n"
    "  show DIR [--port N]           输出卡的种类，客人卡还输出它的数据\n"
    "  fault DIR [--port N] FAULT    serial     这个端口上的每次调用都以串口错误 4 失败\n"
    "                                code C     每次卡操作都返回 C（0 到 255）\n"
    "                                none       去掉故障\n"
    "  set DIR SETTING VALUE         delay-ms N      每次卡操作用时 N 毫秒\n"
    "                                hold-ms N       然后（卡已改变）再让调用方多等 N 毫秒\n"
    "                                dispenser on|off  卡槽空了就自动放上一张新的空白卡\n"
    "                                ports N         发卡器有端口 0 到 N-1\n"
    "\n"
    "退出码: 0 完成，1 文件夹无法读取或写入，2 参数有误。\n";

struct TUsageError {
    std::string Message;
};

int ParseInt(std::string_view Text, std::string_view What, int Min, int Max) {
    int value = 0;
    auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || value < Min || value > Max) {
        throw TUsageError{std::string(What) + " 必须是 " + std::to_string(Min) + " 到 " +
                          std::to_string(Max) + " 之间的整数，不能是“" + std::string(Text) + "”"};
    }
    return value;
}

// The command's arguments after DIR, with "--port N" taken out.
struct TArguments {
    std::string Command;
    std::filesystem::path Dir;
    int Port = 0;
    std::vector<std::string> Rest;

    TEncoderFolder Folder() const { return TEncoderFolder(Dir); }

    void ExpectRest(std::size_t Count, std::string_view Form) const {
        if (Rest.size() != Count)
            throw TUsageError{"用法: virtual-encoder " + Command + " " + std::string(Form)};
    }
};

TArguments ParseArguments(int argc, char** argv) {
    TArguments args;
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) throw TUsageError{"缺少命令"};
    args.Command = words[0];
    static const std::set<std::string, std::less<>> commands = {"init", "put",   "take",
                                                                "show", "fault", "set"};
    if (!commands.contains(args.Command)) throw TUsageError{"未知命令“" + args.Command + "”"};
    if (words.size() < 2) throw TUsageError{"缺少门锁系统文件夹 DIR"};
    args.Dir = PathFromUtf8(words[1]);
    std::optional<int> port;
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i] != "--port") {
            args.Rest.push_back(words[i]);
        } else if (i + 1 == words.size()) {
            throw TUsageError{"--port 后面要写端口号"};
        } else {
            port = ParseInt(words[++i], "端口", 0, 255);
        }
    }
    if (port && (args.Command == "init" || args.Command == "set")) {
        throw TUsageError{args.Command + " 不用 --port"};
    }
    args.Port = port.value_or(0);
    if (args.Command != "init") {
        if (!TEncoderFolder::IsLockSystemFolder(args.Dir)) {  // a folder that cannot be read as one
            throw std::runtime_error(PathToUtf8(args.Dir) +
                                     " 不是门锁系统文件夹；用 virtual-encoder init DIR 建一个");
        }
        const int ports = args.Folder().ReadSettings().Ports;
        if (args.Port >= ports) {
            throw TUsageError{"没有端口 " + std::to_string(args.Port) + "：发卡器只有端口 0 到 " +
                              std::to_string(ports - 1)};
        }
    }
    return args;
}

void Put(const TArguments& args) {
    if (args.Rest.empty()) throw TUsageError{"put 后面要写卡的种类"};
    TCardKind kind;
    if (!TryParseCardKind(args.Rest[0], kind) || kind == TCardKind::None) {
        throw TUsageError{"未知的卡种类“" + args.Rest[0] +
                          "”，可用的有 blank、guest DATA、foreign、invalid、password 或 staff"};
    }
    std::string data;
    if (kind == TCardKind::Guest) {
        args.ExpectRest(2, "DIR [--port N] guest DATA");
        data = args.Rest[1];
        if (!IsWritableCardData(data)) {
            throw TUsageError{"客人卡的数据必须是 29 个可打印字符，不能是“" + data + "”"};
        }
    } else {
        args.ExpectRest(1, "DIR [--port N] " + args.Rest[0]);
    }
    args.Folder().UpdateSlot(args.Port, [&](TCardSlot& slot) { slot.Put(kind, data); });
}

void Fault(const TArguments& args) {
    TEncoderFault fault;
    if (args.Rest.size() == 1 && args.Rest[0] == "serial") {
        fault.Kind = TEncoderFault::Serial;
    } else if (args.Rest.size() == 2 && args.Rest[0] == "code") {
        fault.Kind = TEncoderFault::Code;
        fault.Result = ParseInt(args.Rest[1], "代码", 0, 255);
    } else if (!(args.Rest.size() == 1 && args.Rest[0] == "none")) {
        throw TUsageError{"用法: virtual-encoder fault DIR [--port N] serial|code C|none"};
    }
    args.Folder().UpdateSlot(args.Port, [&](TCardSlot& slot) { slot.Fault = fault; });
}

void Set(const TArguments& args) {
    args.ExpectRest(2, "DIR delay-ms N|hold-ms N|dispenser on|off|ports N");
    const std::string& setting = args.Rest[0];
    const std::string& value = args.Rest[1];
    std::function<void(TEncoderSettings&)> change;
    if (setting == "delay-ms") {
        const int delay = ParseInt(value, "delay-ms", 0, 600000);
        change = [delay](TEncoderSettings& s) { s.DelayMs = delay; };
    } else if (setting == "hold-ms") {
        const int hold = ParseInt(value, "hold-ms", 0, 600000);
        change = [hold](TEncoderSettings& s) { s.HoldMs = hold; };
    } else if (setting == "dispenser" && (value == "on" || value == "off")) {
        change = [on = value == "on"](TEncoderSettings& s) { s.Dispenser = on; };
    } else if (setting == "ports") {
        const int ports = ParseInt(value, "ports", 1, 256);
        change = [ports](TEncoderSettings& s) { s.Ports = ports; };
    } else {
        throw TUsageError{"用法: virtual-encoder set DIR delay-ms N|hold-ms N|dispenser on|off|ports N"};
    }
    args.Folder().UpdateSettings(change);
}

int Run(const TArguments& args) {
    if (args.Command == "init") {
        args.ExpectRest(0, "DIR");
        TEncoderFolder::Init(args.Dir);
    } else if (args.Command == "put") {
        Put(args);
    } else if (args.Command == "take") {
        args.ExpectRest(0, "DIR [--port N]");
        args.Folder().UpdateSlot(args.Port, [](TCardSlot& slot) { slot.Put(TCardKind::None); });
    } else if (args.Command == "show") {
        args.ExpectRest(0, "DIR [--port N]");
        const TCardSlot slot = args.Folder().ReadSlot(args.Port);
        std::cout << CardKindName(slot.Card) << (slot.Card == TCardKind::Guest ? " " + slot.Data : "")
                  << "\n";
    } else if (args.Command == "fault") {
        Fault(args);
    } else {
        Set(args);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Os::TUtf8Arguments utf8(argc, argv);
    Os::PrepareConsole();
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::cout << Usage;
            return 0;
        }
    }
    try {
        return Run(ParseArguments(argc, argv));
    } catch (const TUsageError& e) {
        std::cerr << "virtual-encoder: " << e.Message << "\n用法见 virtual-encoder --help。\n";
        return 2;
    } catch (const std::exception& e) {  // the folder could not be read or written
        std::cerr << "virtual-encoder: " << ErrorText(e) << "\n";
        return 1;
    }
}
