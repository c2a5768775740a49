#pragma once
// The door-lock test dialog: drives the registered Doorlock by hand, through the dialog's actions of
// doorlock/DoorlockTestActions.h, and shows each outcome in a status line under the controls
// (OutcomeLabel). Its write button applies the card-issue rules of the protocol to the typed values; Enter
// presses no button. Main thread only; Doorlock must be registered while it is open.

#include "win/WinForm.h"

struct TTestOutcome;

class TDoorlockTestForm : public TWinForm {
public:
    TDoorlockTestForm();  // FormCreate: check-in an hour ago, check-out in two days

private:
    void ShowOutcome(const TTestOutcome& Outcome);
};

// Shows the dialog, centred on the screen, without an owner.
void ShowDoorlockTestForm();
