#include "host/DeviceFolderFormLogic.h"

#include "base/ThreadRules.h"
#include "host/FolderDevice.h"
#include "host/RestartBox.h"

std::string DeviceFolderForm::FormCreate(const TDeviceFolderDialog& Dialog) {
    AssertMainThread();
    return DeviceFolderSetting(Dialog.Section);
}

TFormReply DeviceFolderForm::OKBtnClick(const TDeviceFolderDialog& Dialog, const std::string& Folder) {
    AssertMainThread();
    TFormReply reply;
    reply.Close = RunCaught(reply.Boxes, [&] { SetDeviceFolderSetting(Dialog.Section, Folder); });
    if (reply.Close) reply.Boxes.push_back(RestartBox());
    return reply;
}
