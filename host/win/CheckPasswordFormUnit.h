#pragma once
// The administrator password prompt: controls wired to CheckPasswordForm (host/PasswordFormLogic.h).
// Main thread only.

#include "win/WinForm.h"

class TCheckPasswordForm : public TWinForm {
public:
    explicit TCheckPasswordForm(HWND Owner);

    // Closes the prompt with OK for the administrator password; otherwise says so and keeps it open with
    // the text kept and the focus back in the edit box.
    void btnOKClick();
};

// Asks for the administrator password over Owner; true when the right one was given.
bool AskAdminPassword(HWND Owner);
