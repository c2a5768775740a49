/*
 * Ties the window's member-card row to the device: Prepare installs the dialog that a virtual
 * device's ShowOptions opens, so it has to run before Options can show anything. Options and Test
 * do nothing while MemberDevice is empty.
 */
#include "member/MemberKindWindow.h"

#include "host/BaseMemberUnit.h"
#include "host/DeviceFolderFormUnit.h"
#include "host/Globals.h"
#include "member/MemberKindName.h"
#include "member/MemberTestFormUnit.h"
#include "member/VirtualMemberUnit.h"

namespace {

void Prepare() {
    ShowMemberOptionDialog = [] { ShowDeviceFolderForm(QStringLiteral("会员卡接口配置"), "MemberOption"); };
}

void Options() {
    if (MemberDevice != nullptr) MemberDevice->ShowOptions();
}

void Test(QWidget*) {
    if (MemberDevice != nullptr) ShowMemberTestForm();
}

}  // namespace

const TInterfaceKindWindow MemberKindWindow = {
    .Number = MemberKindName.Number,
    .Title = "岚帆Tavo会员卡接口",
    .Prepare = Prepare,
    .Options = Options,
    .Test = Test,
};
