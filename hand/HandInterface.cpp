#include "hand/HandInterface.h"

#include "hand/HandFolder.h"
#include "hand/HandMessageHandlerUnit.h"
#include "hand/VirtualHand.h"
#include "host/FolderDevice.h"
#include "host/ProcessState.h"

void RunHandInterface(TFrontEnd& Application, TBaseHand* Device) {
    InterfaceKind = 4;
    const TSlotRegistration registration(HandDevice, Device);
    Application.Run();
}

namespace {

// The virtual device over the folder of [HandOption] Folder; none when that is not set.
void ServeHand(TFrontEnd& Application) {
    ServeFolderDevice<TVirtualHand, THandFolder>(Application, "HandOption", "手牌设备", RunHandInterface);
}

void CheckHand() {
    MakeFolderDevice<TVirtualHand, THandFolder>("HandOption", "手牌设备");
}

}  // namespace

const TInterfaceKind HandKind = {
    4,
    "hand-tag",
    &TSysOption::HandPortNo,
    "手牌接口监听服务器已经启动...",
    false,
    false,
    [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<THandMessageHandler>(Memo);
    },
    ServeHand,
    CheckHand,
};
