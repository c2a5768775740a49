#include "doorlock/DoorlockInterfaceUnit.h"

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/IcDoorlockUnit.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"

namespace {

// Start-up steps 6 to 8: the encoder opened (whatever the result), the entry procedure, the encoder closed.
void ServeDoorlock(TFrontEnd& Application) {
    TIcDoorlock device;
    device.Open();
    ReportStatus(TStatusPart::Device, device.StatusText(), !device.Opened());
    RunDoorlockInterface(Application, &device);
    EndIfWorkRemains();
    device.Close();
}

void CheckDoorlock() {
    TIcDoorlock device;
    device.Open();
    ReportStatus(TStatusPart::Device, device.StatusText(), !device.Opened());
    device.Close();
}

}  // namespace

const TInterfaceKind DoorlockKind = {
    1,
    "door-lock",
    &TSysOption::DoorlockPortNo,
    "门锁接口监听服务器已经启动...",
    true,
    true,
    [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TDoorlockMessageHandler>(Memo);
    },
    ServeDoorlock,
    CheckDoorlock,
};
