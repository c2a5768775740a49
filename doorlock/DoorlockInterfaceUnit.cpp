#include "doorlock/DoorlockInterfaceUnit.h"

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/IcDoorlockUnit.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"

namespace {

// Opens the encoder (whatever the result) and says how that went in the status report.
void OpenAndReport(TIcDoorlock& Device) {
    Device.Open();
    ReportStatus(TStatusPart::Device, Device.StatusText(), !Device.Opened());
}

// Start-up steps 6 to 8: the encoder opened, the entry procedure, the encoder closed.
void ServeDoorlock(TFrontEnd& Application) {
    TIcDoorlock device;
    OpenAndReport(device);
    RunDoorlockInterface(Application, &device);
    EndIfWorkRemains();
    device.Close();
}

void CheckDoorlock() {
    TIcDoorlock device;
    OpenAndReport(device);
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
