#include "hand/win/HandKindWindow.h"

#include "hand/HandKindName.h"
#include "hand/VirtualHand.h"
#include "hand/win/HandTestFormUnit.h"
#include "host/win/DeviceFolderForm.h"

const TInterfaceKindWindow HandKindWindow = {
    .Number = HandKindName.Number,
    .Prepare = [] { ShowHandOptionDialog = [] { ShowDeviceFolderForm(HandFolderDialog); }; },
    .ShowTestForm = ShowHandTestForm,
};
