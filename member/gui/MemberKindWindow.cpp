/*
 * Ties the desktop window's member-card row to the registered device. Prepare fills
 * ShowMemberOptionDialog, which a virtual device's ShowOptions calls, so it has to run before
 * Options has a visible effect. Test passes the main window on as the form's parent.
 */
#include "member/gui/MemberKindWindow.h"

#include "host/BaseMemberUnit.h"
#include "host/ProcessState.h"
#include "host/gui/DeviceFolderForm.h"
#include "member/MemberKindName.h"
#include "member/VirtualMember.h"
#include "member/gui/MemberTestFormUnit.h"

namespace {

void Prepare() {
    ShowMemberOptionDialog = [] { ShowDeviceFolderForm(QStringLiteral("会员卡接口配置"), "MemberOption"); };
}

void Options() {
    if (MemberDevice != nullptr) MemberDevice->ShowOptions();
}

void Test(QWidget* MainWindow) {
    if (MemberDevice != nullptr) ShowMemberTestForm(MainWindow);
}

}  // namespace

const TInterfaceKindWindow MemberKindWindow = {
    .Number = MemberKindName.Number,
    .Title = "岚帆Tavo会员卡接口",
    .Prepare = Prepare,
    .Options = Options,
    .Test = Test,
};
