#pragma once
// The hand-tag test dialog: controls wired to HandTestForm (hand/HandTestFormLogic.h), which drives the
// registered HandDevice by hand. The room, time and copy controls are for show; no operation reads them.
// Enter presses no button. Main thread only; HandDevice must be registered while it is open.

#include "hand/HandTestFormLogic.h"
#include "win/WinForm.h"

class THandTestForm : public TWinForm {
public:
    explicit THandTestForm(HWND MainWindow);  // FormCreate: start an hour ago, end in two days

private:
    // Shows the number a read returned (HandNoTxt), also after a failed read.
    void ShowClick(const HandTestForm::TReply& Reply);
};

// Shows the dialog modally, centred on the main window.
void ShowHandTestForm(HWND MainWindow);
