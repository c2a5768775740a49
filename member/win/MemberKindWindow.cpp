#include "member/win/MemberKindWindow.h"

#include "host/win/DeviceFolderForm.h"
#include "member/MemberKindName.h"
#include "member/VirtualMember.h"
#include "member/win/MemberTestFormUnit.h"

const TInterfaceKindWindow MemberKindWindow = {
    .Number = MemberKindName.Number,
    .Prepare = [] { ShowMemberOptionDialog = [] { ShowDeviceFolderForm(MemberFolderDialog); }; },
    .ShowTestForm = ShowMemberTestForm,
};
