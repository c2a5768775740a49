#include "hand/HandKindWindow.h"

#include "hand/HandKindName.h"
#include "hand/HandTestFormUnit.h"
#include "hand/VirtualHandUnit.h"
#include "host/BaseHandUnit.h"
#include "host/DeviceFolderFormUnit.h"
#include "host/Globals.h"

namespace {

void Prepare() {
    ShowHandOptionDialog = [] { ShowDeviceFolderForm(QStringLiteral("手牌接口配置"), "HandOption"); };
}

void Options() {
    if (HandDevice != nullptr) HandDevice->ShowOptions();
}

void Test(QWidget*) {
    if (HandDevice != nullptr) ShowHandTestForm();
}

}  // namespace

const TInterfaceKindWindow HandKindWindow = {
    .Number = HandKindName.Number,
    .Title = "岚帆Tavo手牌接口",
    .Prepare = Prepare,
    .Options = Options,
    .Test = Test,
};
