#include "hand/HandInterface.h"

#include "hand/HandFolder.h"
#include "hand/HandKindName.h"
#include "hand/HandMessageHandlerUnit.h"
#include "hand/VirtualHand.h"
#include "host/FolderKind.h"

namespace {

// The virtual device over the folder of [HandOption] Folder; none when that is not set.
constexpr TFolderKind<TBaseHand, TVirtualHand, THandFolder> Hand{.Number = HandKindName.Number,
                                                                 .Slot = HandDevice,
                                                                 .Section = HandFolderDialog.Section,
                                                                 .DeviceName = "手牌设备"};

}  // namespace

void RunHandInterface(TFrontEnd& Application, TBaseHand* Device) {
    RunFolderKindInterface(Hand, Application, Device);
}

const TInterfaceKind HandKind = {
    .Number = HandKindName.Number,
    .Name = HandKindName.Name,
    .PortNo = &TSysOption::HandPortNo,
    .PortKey = "HandPortNo",
    .StartLine = "手牌接口监听服务器已经启动...",
    .CreateHandler = CreateKindHandler<THandMessageHandler>,
    .Serve = ServeFolderKind<Hand, RunHandInterface>,
    .Check = CheckFolderKind<Hand>,
    .Title = "岚帆Tavo手牌接口",
    .ShowOptions = ShowFolderKindOptions<Hand>,
    .Test = OpenFolderKindTest<Hand>,
    .EmptySlot = EmptyFolderKindSlot<Hand>,
};
