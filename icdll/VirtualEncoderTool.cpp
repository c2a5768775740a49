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

#include "base/Os.h"
#include "base/PathText.h"
#include "icdll/EncoderFolder.h"

namespace {

const char* const Usage =
    "Usage: virtual-encoder COMMAND DIR [--port N] [ARGUMENTS]\n"
    "\n"
    "Drives the virtual card encoder whose state lives in the lock-system folder DIR. Programs open it\n"
    "through the ICDLL library with DIR as the lock system's path; port N is the OpenPort port index\n"
    "(0 = COM1, the default here).\n"
    "\n"
    "Commands:\n"
    "  init DIR                      make DIR a lock-system folder (existing settings are kept)\n"
    "  put DIR [--port N] KIND       put a new card on the encoder; KIND is one of\n"
    "                                  blank        a blank card, ready to be issued\n"
    "                                  guest DATA   a guest card holding DATA (29 characters)\n"
    "                                  foreign      a card of another hotel\n"
    "                                  invalid      an invalid card\n"
    "                                  password     a card with another card password\n"
    "                                  staff        a staff (non-guest) card\n"
    "  take DIR [--port N]           take the card away\n"
    "  show DIR [--port N]           print the card kind and, for a guest card, its data\n"
    "  fault DIR [--port N] FAULT    serial     every call on the port fails with the serial error 4\n"
    "                                code C     every card operation answers C (0 to 255)\n"
    "                                none       remove the fault\n"
    "  set DIR SETTING VALUE         delay-ms N      every card operation takes N milliseconds\n"
    "                                hold-ms N       and then, the card changed, keeps the caller N more\n"
    "                                dispenser on|off  an empty slot finds a fresh blank card\n"
    "                                ports N         the encoder has ports 0 to N-1\n"
    "\n"
    "Exit status: 0 done, 1 the folder could not be read or written, 2 bad arguments.\n";

struct TUsageError {
    std::string Message;
};

int ParseInt(std::string_view Text, std::string_view What, int Min, int Max) {
    int value = 0;
    auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || value < Min || value > Max) {
        throw TUsageError{std::string(What) + " must be a whole number from " + std::to_string(Min) + " to " +
                          std::to_string(Max) + ", not '" + std::string(Text) + "'"};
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
            throw TUsageError{"usage: virtual-encoder " + Command + " " + std::string(Form)};
    }
};

TArguments ParseArguments(int argc, char** argv) {
    TArguments args;
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) throw TUsageError{"a command is missing"};
    args.Command = words[0];
    static const std::set<std::string, std::less<>> commands = {"init", "put",   "take",
                                                                "show", "fault", "set"};
    if (!commands.contains(args.Command)) throw TUsageError{"unknown command '" + args.Command + "'"};
    if (words.size() < 2) throw TUsageError{"the lock-system folder DIR is missing"};
    args.Dir = PathFromUtf8(words[1]);
    std::optional<int> port;
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i] != "--port") {
            args.Rest.push_back(words[i]);
        } else if (i + 1 == words.size()) {
            throw TUsageError{"--port needs a port number"};
        } else {
            port = ParseInt(words[++i], "the port", 0, 255);
        }
    }
    if (port && (args.Command == "init" || args.Command == "set")) {
        throw TUsageError{args.Command + " takes no --port"};
    }
    args.Port = port.value_or(0);
    if (args.Command != "init") {
        if (!TEncoderFolder::IsLockSystemFolder(args.Dir)) {  // a folder that cannot be read as one
            throw std::runtime_error(PathToUtf8(args.Dir) +
                                     " is not a lock-system folder; make one with: virtual-encoder init DIR");
        }
        const int ports = args.Folder().ReadSettings().Ports;
        if (args.Port >= ports) {
            throw TUsageError{"port " + std::to_string(args.Port) +
                              " does not exist: the encoder has ports 0 to " + std::to_string(ports - 1)};
        }
    }
    return args;
}

void Put(const TArguments& args) {
    if (args.Rest.empty()) throw TUsageError{"put needs a card kind"};
    TCardKind kind;
    if (!TryParseCardKind(args.Rest[0], kind) || kind == TCardKind::None) {
        throw TUsageError{"unknown card kind '" + args.Rest[0] +
                          "'; use blank, guest DATA, foreign, invalid, password or staff"};
    }
    std::string data;
    if (kind == TCardKind::Guest) {
        args.ExpectRest(2, "DIR [--port N] guest DATA");
        data = args.Rest[1];
        if (!IsWritableCardData(data)) {
            throw TUsageError{"guest card data must be 29 printable characters, not '" + data + "'"};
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
        fault.Result = ParseInt(args.Rest[1], "the code", 0, 255);
    } else if (!(args.Rest.size() == 1 && args.Rest[0] == "none")) {
        throw TUsageError{"usage: virtual-encoder fault DIR [--port N] serial|code C|none"};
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
        throw TUsageError{"usage: virtual-encoder set DIR delay-ms N|hold-ms N|dispenser on|off|ports N"};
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
        std::cerr << "virtual-encoder: " << e.Message << "\nTry 'virtual-encoder --help'.\n";
        return 2;
    } catch (const std::exception& e) {  // the folder could not be read or written
        std::cerr << "virtual-encoder: " << e.what() << "\n";
        return 1;
    }
}
