#include "doorlock/win/DoorlockKindWindow.h"

#include "doorlock/DoorlockKindName.h"
#include "doorlock/IcDoorlockUnit.h"
#include "doorlock/win/DoorlockTestFormUnit.h"
#include "doorlock/win/OptionFormUnit.h"

const TInterfaceKindWindow DoorlockKindWindow = {
    .Number = DoorlockKindName.Number,
    .Prepare = [] { ShowDoorlockOptionDialog = ShowOptionForm; },
    .ShowTestForm = [](HWND) { ShowDoorlockTestForm(); },
};
