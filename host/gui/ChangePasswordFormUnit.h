#pragma once
// The dialog that sets a new administrator password: controls wired to ChangePasswordForm
// (host/PasswordFormLogic.h). Main thread only.

#include <QDialog>

class QLineEdit;
class QPushButton;

class TChangePasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit TChangePasswordForm(QWidget* Owner);

    // Two equal entries become the password and are saved at once; the dialog then closes. A save error
    // is shown and the dialog stays, with the new password already in force in memory.
    void btnOKClick();

    QLineEdit* edtPswd;
    QLineEdit* edtConfirmPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// Shows the dialog over Parent. Ask the current password first (AskAdminPassword).
void ShowChangePasswordForm(QWidget* Parent);
