#pragma once
// The door-lock option dialog: controls wired to OptionForm (doorlock/OptionFormLogic.h), which stores
// the encoder's port, the door-lock type and the lock software's folder in Option and saves them to
// Option.ini at once. Main thread only.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TOptionForm : public QDialog {
    Q_OBJECT
public:
    TOptionForm();  // FormCreate: the controls show Option's values

    // Stores the three values in Option, saves it and asks for a restart. A save error is shown and the
    // dialog stays, with the values already stored in memory.
    void OKBtnClick();
    void CancelBtnClick();

    QComboBox* PortNameCmb;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QComboBox* DoorlockTypeCmb;
    QLineEdit* AppPathEdt;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label4;
    QLabel* Label5;
};

// Shows the dialog, centred on the screen, without an owner.
void ShowOptionForm();
