#pragma once
// The option dialog of a virtual device: its state folder, kept in Option.ini as the key Folder of the
// device's section ([HandOption], [MemberOption], [PoliceOption]) and saved at once; a restart applies
// it. Main thread only.

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TDeviceFolderForm : public QDialog {
    Q_OBJECT
public:
    // FormCreate: the edit shows the folder that SysOption's Option.ini holds under Section.
    TDeviceFolderForm(const QString& Caption, std::string Section);

    // Offers a folder dialog that starts at the edit's folder and puts the chosen folder into the edit.
    void BrowseBtnClick();
    // Saves the edit's text and asks for a restart. A save error passes to the caller; the dialog stays.
    void OKBtnClick();
    void CancelBtnClick();

    QLabel* Label1;
    QLineEdit* FolderEdt;
    QPushButton* BrowseBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    const std::string FSection;
};

// Shows the dialog, centred on the screen, without an owner.
void ShowDeviceFolderForm(const QString& Caption, const std::string& Section);
