#pragma once
// The administrator password prompt: controls wired to CheckPasswordForm (host/PasswordFormLogic.h).
// Main thread only.

#include <QDialog>

class QLineEdit;
class QPushButton;

class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit TCheckPasswordForm(QWidget* Owner);

    // Accepts the dialog for the administrator password; otherwise says so and keeps the dialog open with
    // the text kept and the focus back in the edit box.
    void btnOKClick();

    QLineEdit* edtPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// Asks for the administrator password over Parent; true when the right one was given.
bool AskAdminPassword(QWidget* Parent);
