#include "police/PoliceInterface.h"

#include "host/FolderKind.h"
#include "police/PoliceFolder.h"
#include "police/PoliceKindName.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "police/VirtualPolice.h"

namespace {

// The virtual device over the folder of [PoliceOption] Folder; none when that is not set.
constexpr TFolderKind<TBasePolice, TVirtualPolice, TPoliceFolder> Police{.Number = PoliceKindName.Number,
                                                                         .Slot = PoliceDevice,
                                                                         .Section = "PoliceOption",
                                                                         .DeviceName = "身份证阅读器"};

}  // namespace

void RunPoliceInterface(TFrontEnd& Application, TBasePolice* Device) {
    RunFolderKindInterface(Police, Application, Device);
}

const TInterfaceKind PoliceKind = {
    .Number = PoliceKindName.Number,
    .Name = PoliceKindName.Name,
    .PortNo = &TSysOption::PolicePortNo,
    .PortKey = "PolicePortNo",
    .StartLine = "公安接口监听服务器已经启动...",
    .CreateHandler = CreateKindHandler<TPoliceMessageHandler>,
    .Serve = ServeFolderKind<Police, RunPoliceInterface>,
    .Check = CheckFolderKind<Police>,
    .EmptySlot = EmptyFolderKindSlot<Police>,
};
