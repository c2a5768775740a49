#include "member/MemberInterface.h"

#include "host/FolderDevice.h"
#include "host/ProcessState.h"
#include "member/MemberFolder.h"
#include "member/MemberMessageHandlerUnit.h"
#include "member/VirtualMember.h"

void RunMemberInterface(TFrontEnd& Application, TBaseMember* Device) {
    InterfaceKind = 3;
    const TSlotRegistration registration(MemberDevice, Device);
    Application.Run();
}

namespace {

// The virtual device over the folder of [MemberOption] Folder; none when that is not set.
void ServeMember(TFrontEnd& Application) {
    ServeFolderDevice<TVirtualMember, TMemberFolder>(Application, "MemberOption", "会员卡设备",
                                                     RunMemberInterface);
}

void CheckMember() {
    MakeFolderDevice<TVirtualMember, TMemberFolder>("MemberOption", "会员卡设备");
}

}  // namespace

const TInterfaceKind MemberKind = {
    3,
    "member-card",
    &TSysOption::MemberPortNo,
    "会员卡接口监听服务器已经启动...",
    false,
    false,
    [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
        return std::make_unique<TMemberMessageHandler>(Memo);
    },
    ServeMember,
    CheckMember,
};
