#include "police/win/PoliceKindWindow.h"

#include "host/win/DeviceFolderForm.h"
#include "police/PoliceKindName.h"
#include "police/VirtualPolice.h"

// The Test action shows a box (the kind's core row): no dialog.
const TInterfaceKindWindow PoliceKindWindow = {
    .Number = PoliceKindName.Number,
    .Prepare = [] { ShowPoliceOptionDialog = [] { ShowDeviceFolderForm(PoliceFolderDialog); }; },
    .ShowTestForm = nullptr,
};
