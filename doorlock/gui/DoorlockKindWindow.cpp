#include "doorlock/gui/DoorlockKindWindow.h"

#include "doorlock/DoorlockKindName.h"
#include "doorlock/IcDoorlockUnit.h"
#include "doorlock/gui/DoorlockTestFormUnit.h"
#include "doorlock/gui/OptionFormUnit.h"
#include "host/ProcessState.h"

namespace {

void Prepare() {
    ShowDoorlockOptionDialog = ShowOptionForm;
}

void Options() {
    if (Doorlock != nullptr) Doorlock->ShowOptions();
}

void Test(QWidget*) {
    if (Doorlock != nullptr) ShowDoorlockTestForm();
}

}  // namespace

const TInterfaceKindWindow DoorlockKindWindow = {
    .Number = DoorlockKindName.Number,
    .Title = "岚帆Tavo门锁接口",
    .Prepare = Prepare,
    .Options = Options,
    .Test = Test,
};
