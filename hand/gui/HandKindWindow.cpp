#include "hand/gui/HandKindWindow.h"

#include "hand/HandKindName.h"
#include "hand/VirtualHand.h"
#include "hand/gui/HandTestFormUnit.h"
#include "host/gui/DeviceFolderForm.h"

const TInterfaceKindWindow HandKindWindow = {
    .Number = HandKindName.Number,
    .Prepare = [] { ShowHandOptionDialog = [] { ShowDeviceFolderForm(HandFolderDialog); }; },
    .ShowTestForm = ShowHandTestForm,
};
