#include "member/MemberInterface.h"

#include "host/FolderKind.h"
#include "member/MemberFolder.h"
#include "member/MemberKindName.h"
#include "member/MemberMessageHandlerUnit.h"
#include "member/VirtualMember.h"

namespace {

// The virtual device over the folder of [MemberOption] Folder; none when that is not set.
constexpr TFolderKind<TBaseMember, TVirtualMember, TMemberFolder> Member{
    .Number = MemberKindName.Number,
    .Slot = MemberDevice,
    .Section = MemberFolderDialog.Section,
    .DeviceName = "会员卡设备"};

}  // namespace

void RunMemberInterface(TFrontEnd& Application, TBaseMember* Device) {
    RunFolderKindInterface(Member, Application, Device);
}

const TInterfaceKind MemberKind = {
    .Number = MemberKindName.Number,
    .Name = MemberKindName.Name,
    .PortNo = &TSysOption::MemberPortNo,
    .PortKey = "MemberPortNo",
    .StartLine = "会员卡接口监听服务器已经启动...",
    .CreateHandler = CreateKindHandler<TMemberMessageHandler>,
    .Serve = ServeFolderKind<Member, RunMemberInterface>,
    .Check = CheckFolderKind<Member>,
    .Title = "岚帆Tavo会员卡接口",
    .ShowOptions = ShowFolderKindOptions<Member>,
    .Test = OpenFolderKindTest<Member>,
    .EmptySlot = EmptyFolderKindSlot<Member>,
};
