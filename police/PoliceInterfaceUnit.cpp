/*
 * Runs the police kind without a reader: ServePolice reports that none is set up and passes a null
 * device, so requests are answered with a PoliceResponse that holds no guest. A caller that has a
 * reader passes it to RunPoliceInterface and must keep it alive until that returns.
 */
#include "police/PoliceInterfaceUnit.h"

#include "host/Globals.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
#include "police/PoliceMessageHandlerUnit.h"

void RunPoliceInterface(TFrontEnd& Application, TBasePolice* Device) {
    InterfaceKind = 2;
    // Named so that it lasts until Run has returned and does not end with this statement.
    const TSlotRegistration registration(PoliceDevice, Device);
    Application.Run();
}

namespace {

void ServePolice(TFrontEnd& Application) {
    // Reported first, because RunPoliceInterface comes back only after the front end has ended.
    ReportStatus(TStatusPart::Device, "身份证阅读器: 没有设置（[PoliceOption] Folder）", true);
    RunPoliceInterface(Application, nullptr);
    EndIfWorkRemains();
}

void CheckPolice() {
    ReportStatus(TStatusPart::Device, "身份证阅读器: 没有设置（[PoliceOption] Folder）", true);
}

}  // namespace

const TInterfaceKind PoliceKind = {
    2,
    "police",
    &TSysOption::PolicePortNo,
    "公安接口监听服务器已经启动...",
    false,
    [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TPoliceMessageHandler>(Memo);
    },
    ServePolice,
    CheckPolice,
};
