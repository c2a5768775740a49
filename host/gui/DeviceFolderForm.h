#pragma once
// The option dialog of a virtual device, its state folder: controls wired to DeviceFolderForm
// (host/DeviceFolderFormLogic.h). Main thread only.

#include <QDialog>

#include "host/DeviceFolderFormLogic.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TDeviceFolderForm : public QDialog {
    Q_OBJECT
public:
    // FormCreate: the caption of Dialog, and the folder that SysOption's Option.ini holds for it.
    explicit TDeviceFolderForm(const TDeviceFolderDialog& Dialog);

    // Offers a folder dialog that starts at the edit's folder and puts the chosen folder into the edit.
    void BrowseBtnClick();
    // Saves the edit's text and asks for a restart. A save error is shown; the dialog stays.
    void OKBtnClick();
    void CancelBtnClick();

    QLabel* Label1;
    QLineEdit* FolderEdt;
    QPushButton* BrowseBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    const TDeviceFolderDialog FDialog;
};

// Shows the dialog, centred on the screen, without an owner.
void ShowDeviceFolderForm(const TDeviceFolderDialog& Dialog);
