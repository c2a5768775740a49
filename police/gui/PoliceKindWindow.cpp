#include "police/gui/PoliceKindWindow.h"

#include "gui/MessageDialogs.h"
#include "host/BasePoliceUnit.h"
#include "host/ProcessState.h"
#include "host/gui/DeviceFolderForm.h"
#include "police/PoliceKindName.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "police/VirtualPolice.h"

namespace {

void Prepare() {
    ShowPoliceOptionDialog = [] { ShowDeviceFolderForm(QStringLiteral("公安接口配置"), "PoliceOption"); };
}

void Options() {
    if (PoliceDevice != nullptr) PoliceDevice->ShowOptions();
}

// The reader's current record as its Guest element, texts as they are, or a note that it has none.
void Test(QWidget* MainWindow) {
    if (PoliceDevice == nullptr) return;
    const std::optional<TGuest> guest = PoliceMessageHandlerUnit::ReadCurrentGuest();
    if (guest)
        ShowMessageBox(MainWindow,
                       QString::fromStdString(PoliceMessageHandlerUnit::GuestToXml(*guest, false)),
                       ApplicationTitle(), TMessageIcon::None);
    else
        ShowMessageBox(MainWindow, QStringLiteral("身份证阅读器当前没有客人资料。"), ApplicationTitle(),
                       TMessageIcon::Information);
}

}  // namespace

const TInterfaceKindWindow PoliceKindWindow = {
    .Number = PoliceKindName.Number,
    .Title = "岚帆Tavo公安接口",
    .Prepare = Prepare,
    .Options = Options,
    .Test = Test,
};
