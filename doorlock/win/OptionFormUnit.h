#pragma once
// The door-lock option dialog: controls wired to OptionForm (doorlock/OptionFormLogic.h), which stores
// the encoder's port, the door-lock type and the lock software's folder in Option and saves them to
// Option.ini at once. Main thread only.

#include "win/WinForm.h"

class TOptionForm : public TWinForm {
public:
    TOptionForm();  // FormCreate: the controls show Option's values

    // Stores the three values in Option, saves it and asks for a restart. A save error is shown and the
    // dialog stays, with the values already stored in memory.
    void OKBtnClick();
};

// Shows the dialog, centred on the screen, without an owner.
void ShowOptionForm();
