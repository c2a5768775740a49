#pragma once
// The option dialog of a virtual device, its state folder: controls wired to DeviceFolderForm
// (host/DeviceFolderFormLogic.h). Main thread only.

#include "host/DeviceFolderFormLogic.h"
#include "win/WinForm.h"

class TDeviceFolderForm : public TWinForm {
public:
    // FormCreate: the caption of Dialog, and the folder that SysOption's Option.ini holds for it.
    explicit TDeviceFolderForm(const TDeviceFolderDialog& Dialog);

    // Offers the system's folder dialog, which starts at the edit's folder, and puts the chosen folder into
    // the edit.
    void BrowseBtnClick();
    // Saves the edit's text and asks for a restart. A save error is shown; the dialog stays.
    void OKBtnClick();

private:
    const TDeviceFolderDialog FDialog;
};

// Shows the dialog, centred on the screen, without an owner.
void ShowDeviceFolderForm(const TDeviceFolderDialog& Dialog);
