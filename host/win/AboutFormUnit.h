#pragma once
// The About box, with the texts of host/AboutFormLogic.h. Main thread only.

#include "win/WinForm.h"

class TAboutForm : public TWinForm {
public:
    TAboutForm();  // FormCreate: the texts of the active interface kind
    ~TAboutForm() override;

private:
    HFONT FTitleFont;
};

// Without an owner, as the box is specified; modal over every window of the program all the same.
void ShowAboutForm();
