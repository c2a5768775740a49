/*
 * Connects the member-card kind to the host: the row at the end carries a handler factory, a serve
 * function and a check function, and the last two build the same folder device. While serving,
 * ServeMember owns the device and MemberDevice only refers to it, so the device has to outlive the
 * front end's run.
 */
#include "member/MemberInterfaceUnit.h"

#include "host/FolderDeviceUnit.h"
#include "host/Globals.h"
#include "host/RequestContext.h"
#include "member/MemberFolder.h"
#include "member/MemberMessageHandlerUnit.h"
#include "member/VirtualMemberUnit.h"

void RunMemberInterface(TFrontEnd& Application, TBaseMember* Device) {
    InterfaceKind = 3;
    // Named so that it lives until Run has returned; an unnamed temporary would be destroyed at
    // the end of this statement, before the front end starts.
    const TSlotRegistration registration(MemberDevice, Device);
    Application.Run();
}

namespace {

// The virtual device over the folder of [MemberOption] Folder; none when that is not set.
std::unique_ptr<TVirtualMember> MakeDevice() {
    return MakeFolderDevice<TVirtualMember, TMemberFolder>("MemberOption", "会员卡设备");
}

void ServeMember(TFrontEnd& Application) {
    const std::unique_ptr<TVirtualMember> device = MakeDevice();
    RunMemberInterface(Application, device.get());
    // Called while the device still exists, as the unique_ptr lets go of it only at the closing
    // brace.
    EndIfWorkRemains();
}

void CheckMember() {
    // The result is a temporary that ends with this statement, so the check exercises the building
    // of the device and nothing more.
    MakeDevice();
}

}  // namespace

const TInterfaceKind MemberKind = {
    3,
    "member-card",
    &TSysOption::MemberPortNo,
    "会员卡接口监听服务器已经启动...",
    false,
    [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TMemberMessageHandler>(Memo);
    },
    ServeMember,
    CheckMember,
};
