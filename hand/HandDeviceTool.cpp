#include "hand/HandDeviceTool.h"

#include "hand/HandFolder.h"
#include "hand/HandKindName.h"

namespace {

struct THandTool {
    using TState = THandState;
    static std::function<void(TState&)> Put(const TDeviceToolArguments& Args) {
        Args.ExpectRest(1, "NUMBER");
        const std::string number = Args.Rest[0];
        if (number.empty()) throw TDeviceToolUsageError{"the tag number is empty"};
        return [number](TState& State) { State.Put(number); };
    }
    static void Take(TState& State) { State.Take(); }
};

}  // namespace

const TDeviceTool HandDeviceTool = {
    .Kind = HandKindName,
    .Section = "HandOption",
    .Run = RunDeviceTool<THandTool>,
    .PutUsage =
        "NUMBER\n"
        "        a tag with that number, not issued yet\n",
    .Description =
        "The hand-tag device issues, reads and erases the tag on it, and fails without a tag: IssueHand "
        "marks\n"
        "it issued, EraseHand not issued, and ReadHand reads an issued tag only.\n",
};
