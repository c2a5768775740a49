#pragma once
// One row per kind whose virtual device keeps its state in a folder (base/StateFolder.h): what the
// virtual-device tool needs to drive it. Each such kind's folder provides its row beside its folder format;
// the tool walks the rows of the program's kinds and names no kind itself.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/KindName.h"
#include "base/StateFolder.h"

// A command line the tool cannot take: exit code 2 with its message.
struct TDeviceToolUsageError {
    std::string Message;
};

// virtual-device KIND DIR COMMAND [REST...]
struct TDeviceToolArguments {
    std::string Kind;
    std::filesystem::path Dir;
    std::string Command;
    std::vector<std::string> Rest;

    // Throws the usage of the command (Form: its arguments) unless it has Count arguments.
    void ExpectRest(std::size_t Count, std::string_view Form) const {
        if (Rest.size() != Count) {
            throw TDeviceToolUsageError{"用法: virtual-device " + Kind + " DIR " + Command +
                                        (Form.empty() ? "" : " " + std::string(Form))};
        }
    }
};

struct TDeviceTool {
    const TKindName& Kind;
    const char* Section;  // the Option.ini section whose Folder names the device's folder
    // Runs one command on the folder: 0 done; throws TDeviceToolUsageError or, when the folder cannot
    // be read or written, std::exception.
    int (*Run)(const TDeviceToolArguments& Args);
    const char* PutUsage;     // the arguments of put and what they make, for the help
    const char* Description;  // what the device does, for the help: whole lines
};

// The row's Run for TTool, which has
//   using TState                                                  the folder's state
//   static std::function<void(TState&)> Put(const TDeviceToolArguments&)   throws on bad arguments
//   static void Take(TState&)
// Every argument is checked before the folder is touched.
template <class TTool>
int RunDeviceTool(const TDeviceToolArguments& Args) {
    using TState = typename TTool::TState;
    const TStateFolder<TState> folder(Args.Dir);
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
            throw TDeviceToolUsageError{"用法: virtual-device " + Args.Kind + " DIR fault fail|error|none"};
        }
        change = [fault](TState& State) { State.Fault = fault; };
    } else if (Args.Command == "put") {
        change = TTool::Put(Args);
    } else {
        throw TDeviceToolUsageError{"未知命令“" + Args.Command +
                                    "”，可用的有 init、show、take、fault 或 put"};
    }
    if (change) folder.Update(change);
    return 0;
}
