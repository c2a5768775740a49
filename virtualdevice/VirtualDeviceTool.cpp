// virtual-device: puts tags, cards and guest records on the virtual devices of the kinds whose device
// keeps its state in a folder, takes them away, shows them and injects faults. Exit codes: 0 done, 1 the
// folder could not be read or written, 2 bad arguments.

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DeviceTool.h"
#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
// The kinds' rows (KEYBRIDGE_KIND_ROWS), which the build writes from app/KindList.cmake.
#include "KindToolRows.inc"

namespace {

// The parts of the help that name no kind.
const char* const UsageCommands =
    "命令:\n"
    "  init            把 DIR 设为 KIND 的设备文件夹（已有的状态保留）\n"
    "  show            以 key=value 行输出状态，值的转义和日志（journal）中一样\n"
    "  take            把手牌或卡拿走；police: 不再有当前的客人资料\n"
    "  fault FAULT     fail    每次手牌、卡或客人资料的操作都失败\n"
    "                  error   每次操作都出错，就像端口坏了一样\n"
    "                  none    去掉故障\n"
    "  put             放上一个新的手牌、卡或当前的客人资料:\n";
const char* const UsageJournal =
    "\n"
    "每个设备把被要求的每次调用（ShowOptions 和 Reset 除外）记在 DIR/journal.txt 中，每次调用一行:\n"
    "  time|operation|arguments|result|values\n"
    "time 是本地时间（yyyy-mm-dd hh:nn:ss.zzz），arguments 是调用的参数，按接口约定的顺序；result 是\n"
    "true 或 false（没有结果的调用完成后为 true），后面是输出的值；或者是 error，后面是错误信息。\n"
    "每个字段中的 '\\'、'|'、CR 和 LF 写作 \\\\、\\|、\\r 和 \\n。例如:\n"
    "  2024-03-15 14:20:05.123|IssueHand|true|H-0815\n"
    "  2024-03-15 14:21:00.042|WriteMemberCard|M0001||||-1|false\n"
    "  2024-03-15 14:22:10.500|PrintMemberCard|88888888|\\r\\n当前消费:100|true\n"
    "卡的密码在日志中显示为 ***。\n"
    "\n"
    "退出码: 0 完成，1 文件夹无法读取或写入（或不是 KIND 的设备文件夹），2 参数有误。\n";

// The rows of the kinds this tool drives, named as `keybridge --kind` names the kind (a former name of its
// device is taken as well), in that program's order.
const TDeviceTool* const Tools[] = {KEYBRIDGE_KIND_ROWS};

// "police、member-card 或 hand-tag"
std::string KindChoice() {
    std::vector<std::string_view> names;
    for (const TDeviceTool* tool : Tools) names.push_back(tool->Kind.Name);
    return ChoiceText(names);
}

TDeviceToolArguments ParseArguments(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) throw TDeviceToolUsageError{"缺少设备类型（" + KindChoice() + "）"};
    if (words.size() < 2) throw TDeviceToolUsageError{"缺少设备文件夹 DIR"};
    if (words.size() < 3) throw TDeviceToolUsageError{"缺少命令"};
    return {words[0], PathFromUtf8(words[1]), words[2], {words.begin() + 3, words.end()}};
}

int Run(const TDeviceToolArguments& Args) {
    for (const TDeviceTool* tool : Tools) {
        if (tool->Kind.IsCalled(Args.Kind)) return tool->Run(Args);
    }
    throw TDeviceToolUsageError{"未知的设备类型“" + Args.Kind + "”，可用的有 " + KindChoice()};
}

std::string Usage() {
    std::vector<std::string_view> formerNames;
    std::vector<std::string> sections;
    std::string puts, devices;
    for (const TDeviceTool* tool : Tools) {
        if (!tool->Kind.FormerName.empty()) formerNames.push_back(tool->Kind.FormerName);
        // Appended, not "[" + std::string(...): GCC 12 warns falsely of an overlap there at -O3 (its bug
        // 105329).
        sections.push_back(std::string("[").append(tool->Section).append("]"));
        puts.append("    ").append(tool->Kind.Name).append(" DIR put ").append(tool->PutUsage);
        devices += tool->Description;
    }
    std::string usage = "用法: virtual-device KIND DIR COMMAND [ARGUMENTS]\n\n操作 KIND（";
    usage += KindChoice() + "；仍可写以前的 " + ChoiceText(formerNames);
    usage += "）的虚拟设备，它的状态保存在文件夹 DIR 中，\n即 Option.ini 中 ";
    usage += ChoiceText(std::vector<std::string_view>(sections.begin(), sections.end())) + " 的 Folder。\n\n";
    return usage + UsageCommands + puts + "\n" + devices + UsageJournal;
}

}  // namespace

int main(int argc, char** argv) {
    const Os::TUtf8Arguments utf8(argc, argv);
    Os::PrepareConsole();
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << Usage();
        return 0;
    }
    try {
        return Run(ParseArguments(argc, argv));
    } catch (const TDeviceToolUsageError& e) {
        std::cerr << "virtual-device: " << e.Message << "\n用法见 virtual-device --help。\n";
        return 2;
    } catch (const std::exception& e) {  // the folder could not be read or written
        std::cerr << "virtual-device: " << ErrorText(e) << "\n";
        return 1;
    }
}
