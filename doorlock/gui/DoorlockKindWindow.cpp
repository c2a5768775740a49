#include "doorlock/gui/DoorlockKindWindow.h"

#include "doorlock/DoorlockKindName.h"
#include "doorlock/IcDoorlockUnit.h"
#include "doorlock/gui/DoorlockTestFormUnit.h"
#include "doorlock/gui/OptionFormUnit.h"

const TInterfaceKindWindow DoorlockKindWindow = {
    .Number = DoorlockKindName.Number,
    .Prepare = [] { ShowDoorlockOptionDialog = ShowOptionForm; },
    .ShowTestForm = [](QWidget*) { ShowDoorlockTestForm(); },
};
