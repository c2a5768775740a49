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
#include "base/Os.h"
#include "base/PathText.h"
// The kinds' rows (KEYBRIDGE_KIND_ROWS), which the build writes from app/KindList.cmake.
#include "KindToolRows.inc"

namespace {

// The parts of the help that name no kind.
const char* const UsageCommands =
    "Commands:\n"
    "  init            make DIR a device folder of KIND (an existing state is kept)\n"
    "  show            print the state as key=value lines, values escaped as in the journal\n"
    "  take            take the tag or the card away; police: no guest record is current any more\n"
    "  fault FAULT     fail    every tag, card or guest operation fails\n"
    "                  error   every operation raises an error, as a broken port would\n"
    "                  none    remove the fault\n"
    "  put             a new tag, card or current guest record:\n";
const char* const UsageJournal =
    "\n"
    "Each device notes every call it was asked for (all but ShowOptions and Reset) in DIR/journal.txt, one\n"
    "line per call:\n"
    "  time|operation|arguments|result|values\n"
    "time is the local time (yyyy-mm-dd hh:nn:ss.zzz), arguments are the call's arguments in the\n"
    "contract's order, result is true or false (true once done for a call without a result) followed by\n"
    "the out values, or error followed by the error's message. In every field '\\', '|', CR and LF are\n"
    "written \\\\, \\|, \\r and \\n. For example:\n"
    "  2024-03-15 14:20:05.123|IssueHand|true|H-0815\n"
    "  2024-03-15 14:21:00.042|WriteMemberCard|M0001||||-1|false\n"
    "  2024-03-15 14:22:10.500|PrintMemberCard|88888888|\\r\\n当前消费:100|true\n"
    "The card's password shows as *** in the journal.\n"
    "\n"
    "Exit status: 0 done, 1 the folder could not be read or written (or is no device folder of KIND),\n"
    "2 bad arguments.\n";

// The rows of the kinds this tool drives, named as `keybridge --kind` names the kind (a former name of its
// device is taken as well), in that program's order.
const TDeviceTool* const Tools[] = {KEYBRIDGE_KIND_ROWS};

// "police, member-card or hand-tag"
std::string KindChoice() {
    std::vector<std::string_view> names;
    for (const TDeviceTool* tool : Tools) names.push_back(tool->Kind.Name);
    return ChoiceText(names);
}

TDeviceToolArguments ParseArguments(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) throw TDeviceToolUsageError{"the device kind (" + KindChoice() + ") is missing"};
    if (words.size() < 2) throw TDeviceToolUsageError{"the device folder DIR is missing"};
    if (words.size() < 3) throw TDeviceToolUsageError{"a command is missing"};
    return {words[0], PathFromUtf8(words[1]), words[2], {words.begin() + 3, words.end()}};
}

int Run(const TDeviceToolArguments& Args) {
    for (const TDeviceTool* tool : Tools) {
        if (tool->Kind.IsCalled(Args.Kind)) return tool->Run(Args);
    }
    throw TDeviceToolUsageError{"unknown device kind '" + Args.Kind + "'; use " + KindChoice()};
}

std::string Usage() {
    std::vector<std::string_view> formerNames;
    std::vector<std::string> sections;
    std::string puts, devices;
    for (const TDeviceTool* tool : Tools) {
        if (!tool->Kind.FormerName.empty()) formerNames.push_back(tool->Kind.FormerName);
        // Appended, not "[" + std::string(...): GCC 12 warns falsely of an overlap there at -O3 (its bug
        // 105329).
        std::string section = "[";
        section.append(tool->Section).append("]");
        sections.push_back(std::move(section));
        puts += "    " + std::string(tool->Kind.Name) + " DIR put " + tool->PutUsage;
        devices += tool->Description;
    }
    return "Usage: virtual-device KIND DIR COMMAND [ARGUMENTS]\n\nDrives the virtual device of KIND (" +
           KindChoice() + "; " + ChoiceText(formerNames) +
           " as before)\nwhose state lives in the folder DIR, " + "the Folder of " +
           ChoiceText(std::vector<std::string_view>(sections.begin(), sections.end())) +
           "\nin Option.ini.\n\n" + UsageCommands + puts + "\n" + devices + UsageJournal;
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
        std::cerr << "virtual-device: " << e.Message << "\nTry 'virtual-device --help'.\n";
        return 2;
    } catch (const std::exception& e) {  // the folder could not be read or written
        std::cerr << "virtual-device: " << e.what() << "\n";
        return 1;
    }
}
