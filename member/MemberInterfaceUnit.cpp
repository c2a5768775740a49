#include "member/MemberInterfaceUnit.h"

#include "host/Globals.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
#include "member/MemberMessageHandlerUnit.h"

void RunMemberInterface(TFrontEnd& Application, TBaseMember* Device) {
    InterfaceKind = 3;
    const TSlotRegistration registration(MemberDevice, Device);
    Application.Run();
}

namespace {

void ServeMember(TFrontEnd& Application) {
    ReportStatus(TStatusPart::Device, "会员卡设备: 没有设置（[MemberOption] Folder）", true);
    RunMemberInterface(Application, nullptr);
    EndIfWorkRemains();
}

void CheckMember() {
    ReportStatus(TStatusPart::Device, "会员卡设备: 没有设置（[MemberOption] Folder）", true);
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
