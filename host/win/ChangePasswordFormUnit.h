#pragma once
// The change-password dialog: controls wired to ChangePasswordForm (host/PasswordFormLogic.h). Main
// thread only.

#include "win/WinForm.h"

class TChangePasswordForm : public TWinForm {
public:
    explicit TChangePasswordForm(HWND Owner);

    // Two equal entries become the password, saved at once, and the dialog closes after the box that says
    // so; otherwise a box, and both entries stay.
    void btnOKClick();
};

void ShowChangePasswordForm(HWND Owner);
