#include "hand/HandInterfaceUnit.h"

#include "hand/HandMessageHandlerUnit.h"
#include "host/Globals.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"

void RunHandInterface(TFrontEnd& Application, TBaseHand* Device) {
    InterfaceKind = 4;
    const TSlotRegistration registration(HandDevice, Device);
    Application.Run();
}

namespace {

void ServeHand(TFrontEnd& Application) {
    ReportStatus(TStatusPart::Device, "手牌设备: 没有设置（[HandOption] Folder）", true);
    RunHandInterface(Application, nullptr);
    EndIfWorkRemains();
}

void CheckHand() {
    ReportStatus(TStatusPart::Device, "手牌设备: 没有设置（[HandOption] Folder）", true);
}

}  // namespace

const TInterfaceKind HandKind = {
    4,
    "hand-tag",
    &TSysOption::HandPortNo,
    "手牌接口监听服务器已经启动...",
    false,
    [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<THandMessageHandler>(Memo);
    },
    ServeHand,
    CheckHand,
};
