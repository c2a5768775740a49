#include "member/gui/MemberKindWindow.h"

#include "host/gui/DeviceFolderForm.h"
#include "member/MemberKindName.h"
#include "member/VirtualMember.h"
#include "member/gui/MemberTestFormUnit.h"

const TInterfaceKindWindow MemberKindWindow = {
    .Number = MemberKindName.Number,
    .Prepare = [] { ShowMemberOptionDialog = [] { ShowDeviceFolderForm(MemberFolderDialog); }; },
    .ShowTestForm = ShowMemberTestForm,
};
