// virtual-device: puts tags, cards and guest records on the virtual hand-tag, member-card and police
// devices, takes them away, shows them and injects faults. Exit codes: 0 done, 1 the folder could not be
// read or written, 2 bad arguments.

#include <exception>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Os.h"
#include "base/PathText.h"
#include "hand/HandFolder.h"
#include "hand/HandKindName.h"
#include "member/MemberFolder.h"
#include "member/MemberKindName.h"
#include "police/PoliceFolder.h"
#include "police/PoliceKindName.h"

namespace {

// The parts of the help that name no kind.
const char* const UsageFolder =
    "\nwhose state lives in the folder DIR, the Folder of [PoliceOption], [MemberOption] or [HandOption]\n"
    "in Option.ini.\n"
    "\n";
const char* const UsageCommands =
    "Commands:\n"
    "  init            make DIR a device folder of KIND (an existing state is kept)\n"
    "  show            print the state as key=value lines, values escaped as in the journal\n"
    "  take            take the tag or the card away; police: no guest record is current any more\n"
    "  fault FAULT     fail    every tag, card or guest operation fails\n"
    "                  error   every operation raises an error, as a broken port would\n"
    "                  none    remove the fault\n"
    "  put             a new tag, card or current guest record:\n";
const char* const UsageDevices =
    "\n"
    "The hand-tag device issues, reads and erases the tag on it: IssueHand marks it issued, EraseHand not\n"
    "issued, and ReadHand reads an issued tag only. The member-card device writes, reads and prints on the\n"
    "card on it; show lists what the last print put on which card number. The police device reads the\n"
    "current guest record. Each fails without a tag, card or record.\n"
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

struct TArguments;

// One row per kind whose device this tool drives, named as `keybridge --kind` names the kind (a former
// name of its device is taken as well), in that program's order.
struct TToolKind {
    const TKindName& Kind;
    int (*Run)(const TArguments& Args);
    const char* PutUsage;  // the arguments of put and what they make, for the help
};

extern const TToolKind ToolKinds[3];

// "police, member-card or hand-tag"
std::string KindChoice() {
    std::vector<std::string_view> names;
    for (const TToolKind& kind : ToolKinds) names.push_back(kind.Kind.Name);
    return ChoiceText(names);
}

struct TUsageError {
    std::string Message;
};

struct TArguments {
    std::string Kind;
    std::filesystem::path Dir;
    std::string Command;
    std::vector<std::string> Rest;

    void ExpectRest(std::size_t Count, std::string_view Form) const {
        if (Rest.size() != Count) {
            throw TUsageError{"usage: virtual-device " + Kind + " DIR " + Command +
                              (Form.empty() ? "" : " " + std::string(Form))};
        }
    }
};

TArguments ParseArguments(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) throw TUsageError{"the device kind (" + KindChoice() + ") is missing"};
    if (words.size() < 2) throw TUsageError{"the device folder DIR is missing"};
    if (words.size() < 3) throw TUsageError{"a command is missing"};
    return {words[0], PathFromUtf8(words[1]), words[2], {words.begin() + 3, words.end()}};
}

// Each kind's parts of put and take.
struct THandTool {
    using TState = THandState;
    static std::function<void(TState&)> Put(const TArguments& Args) {
        Args.ExpectRest(1, "NUMBER");
        const std::string number = Args.Rest[0];
        if (number.empty()) throw TUsageError{"the tag number is empty"};
        return [number](TState& State) { State.Put(number); };
    }
    static void Take(TState& State) { State.Take(); }
};

struct TMemberTool {
    using TState = TMemberState;
    static std::function<void(TState&)> Put(const TArguments& Args) {
        TMemberCard card;
        const std::vector<std::pair<std::string, std::string TMemberCard::*>> options = {
            {"--card-no", &TMemberCard::CardNo},
            {"--password", &TMemberCard::Password},
            {"--expire-date", &TMemberCard::ExpireDate},
            {"--guest", &TMemberCard::GuestName},
            {"--score", &TMemberCard::Score}};
        std::set<std::string> given;
        for (std::size_t i = 0; i < Args.Rest.size(); ++i) {
            const std::string& word = Args.Rest[i];
            auto option = options.begin();
            while (option != options.end() && option->first != word) ++option;
            if (option == options.end()) {
                throw TUsageError{"unknown argument '" + word +
                                  "'; use --card-no, --password, --expire-date, --guest or --score"};
            }
            if (i + 1 == Args.Rest.size()) throw TUsageError{word + " needs a value"};
            if (!given.insert(word).second) throw TUsageError{word + " is given twice"};
            card.*option->second = Args.Rest[++i];
        }
        return [card](TState& State) { State.Put(card); };
    }
    static void Take(TState& State) { State.Take(); }
};

struct TPoliceTool {
    using TState = TPoliceState;
    static std::function<void(TState&)> Put(const TArguments& Args) {
        TGuest guest;
        std::set<std::string> given;
        for (const std::string& word : Args.Rest) {
            const auto equals = word.find('=');
            const std::string name = word.substr(0, equals);
            auto field = GuestFields.begin();
            while (field != GuestFields.end() && field->Name != name) ++field;
            if (equals == std::string::npos || field == GuestFields.end()) {
                throw TUsageError{"'" + word +
                                  "' is not FIELD=VALUE with a field of the guest record (RoomNo, " +
                                  "EnterTime, IdCardTypeID, IdCardNo, Name, Nationality, GenderID, " +
                                  "SalutationID, CountryCode, ProvinceCode, Address, Birthday)"};
            }
            if (!given.insert(name).second) throw TUsageError{name + " is given twice"};
            guest.*field->Member = word.substr(equals + 1);
        }
        return [guest](TState& State) { State.Guest = guest; };
    }
    static void Take(TState& State) { State.Guest.reset(); }
};

template <class TTool>
int Run(const TArguments& Args) {
    using TState = typename TTool::TState;
    const TStateFolder<TState> folder(Args.Dir);
    // Every argument is checked before the folder is touched.
    std::function<void(TState&)> change;
    if (Args.Command == "init") {
        Args.ExpectRest(0, "");
        folder.Init();
    } else if (Args.Command == "show") {
        Args.ExpectRest(0, "");
        std::cout << StateText(folder.Read().Values());
    } else if (Args.Command == "take") {
        Args.ExpectRest(0, "");
        change = TTool::Take;
    } else if (Args.Command == "fault") {
        TDeviceFault fault;
        if (Args.Rest.size() != 1 || !TryParseDeviceFault(Args.Rest[0], fault)) {
            throw TUsageError{"usage: virtual-device " + Args.Kind + " DIR fault fail|error|none"};
        }
        change = [fault](TState& State) { State.Fault = fault; };
    } else if (Args.Command == "put") {
        change = TTool::Put(Args);
    } else {
        throw TUsageError{"unknown command '" + Args.Command + "'; use init, show, take, fault or put"};
    }
    if (change) folder.Update(change);
    return 0;
}

const TToolKind ToolKinds[3] = {
    {.Kind = PoliceKindName,
     .Run = Run<TPoliceTool>,
     .PutUsage =
         "[FIELD=VALUE]...\n"
         "        a guest record; FIELD is RoomNo, EnterTime, IdCardTypeID, IdCardNo, Name, Nationality,\n"
         "        GenderID, SalutationID, CountryCode, ProvinceCode, Address or Birthday (one left out is "
         "empty)\n"},
    {.Kind = MemberKindName,
     .Run = Run<TMemberTool>,
     .PutUsage = "[--card-no N] [--password P] [--expire-date D] [--guest NAME] [--score S]\n"
                 "        a card holding these texts (one left out is empty), never written\n"},
    {.Kind = HandKindName,
     .Run = Run<THandTool>,
     .PutUsage = "NUMBER\n"
                 "        a tag with that number, not issued yet\n"},
};

int Run(const TArguments& Args) {
    for (const TToolKind& kind : ToolKinds) {
        if (kind.Kind.IsCalled(Args.Kind)) return kind.Run(Args);
    }
    throw TUsageError{"unknown device kind '" + Args.Kind + "'; use " + KindChoice()};
}

std::string Usage() {
    std::vector<std::string_view> formerNames;
    std::string puts;
    for (const TToolKind& kind : ToolKinds) {
        if (!kind.Kind.FormerName.empty()) formerNames.push_back(kind.Kind.FormerName);
        puts += "    " + std::string(kind.Kind.Name) + " DIR put " + kind.PutUsage;
    }
    return "Usage: virtual-device KIND DIR COMMAND [ARGUMENTS]\n\nDrives the virtual device of KIND (" +
           KindChoice() + "; " + ChoiceText(formerNames) + " as before)" + UsageFolder + UsageCommands +
           puts + UsageDevices;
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
    } catch (const TUsageError& e) {
        std::cerr << "virtual-device: " << e.Message << "\nTry 'virtual-device --help'.\n";
        return 2;
    } catch (const std::exception& e) {  // the folder could not be read or written
        std::cerr << "virtual-device: " << e.what() << "\n";
        return 1;
    }
}
