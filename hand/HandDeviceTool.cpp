#include "hand/HandDeviceTool.h"

#include "hand/HandFolder.h"
#include "hand/HandKindName.h"

namespace {

struct THandTool {
    using TState = THandState;
    static std::function<void(TState&)> Put(const TDeviceToolArguments& Args) {
        Args.ExpectRest(1, "NUMBER");
        const std::string number = Args.Rest[0];
        if (number.empty()) throw TDeviceToolUsageError{"手牌号是空的"};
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
        "        一个有这个号码、还没有发出的手牌\n",
    .Description =
        "手牌设备发出、读取和注销放在上面的手牌，没有手牌时失败: IssueHand 把它记为已发出，EraseHand\n"
        "记为未发出，ReadHand 只读已发出的手牌。\n",
};
