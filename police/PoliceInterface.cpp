#include "police/PoliceInterface.h"

#include "host/FolderDevice.h"
#include "host/ProcessState.h"
#include "police/PoliceFolder.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "police/VirtualPolice.h"

void RunPoliceInterface(TFrontEnd& Application, TBasePolice* Device) {
    InterfaceKind = 2;
    const TSlotRegistration registration(PoliceDevice, Device);
    Application.Run();
}

namespace {

// The virtual device over the folder of [PoliceOption] Folder; none when that is not set.
void ServePolice(TFrontEnd& Application) {
    ServeFolderDevice<TVirtualPolice, TPoliceFolder>(Application, "PoliceOption", "身份证阅读器",
                                                     RunPoliceInterface);
}

void CheckPolice() {
    MakeFolderDevice<TVirtualPolice, TPoliceFolder>("PoliceOption", "身份证阅读器");
}

}  // namespace

const TInterfaceKind PoliceKind = {
    2,
    "police",
    &TSysOption::PolicePortNo,
    "公安接口监听服务器已经启动...",
    false,
    false,
    [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TPoliceMessageHandler>(Memo);
    },
    ServePolice,
    CheckPolice,
};
