#include "hand/gui/HandKindWindow.h"

#include "hand/HandKindName.h"
#include "hand/VirtualHand.h"
#include "hand/gui/HandTestFormUnit.h"
#include "host/BaseHandUnit.h"
#include "host/ProcessState.h"
#include "host/gui/DeviceFolderForm.h"

namespace {

void Prepare() {
    ShowHandOptionDialog = [] { ShowDeviceFolderForm(QStringLiteral("手牌接口配置"), "HandOption"); };
}

void Options() {
    if (HandDevice != nullptr) HandDevice->ShowOptions();
}

void Test(QWidget* MainWindow) {
    if (HandDevice != nullptr) ShowHandTestForm(MainWindow);
}

}  // namespace

const TInterfaceKindWindow HandKindWindow = {
    .Number = HandKindName.Number,
    .Title = "岚帆Tavo手牌接口",
    .Prepare = Prepare,
    .Options = Options,
    .Test = Test,
};
