#pragma once
// The door-lock test dialog: drives the registered Doorlock by hand, through the dialog's actions of
// doorlock/DoorlockTestActions.h, and shows each outcome in a status line under the controls. Its write
// button applies the card-issue rules of the protocol to the typed values. Main thread only; Doorlock must
// be registered while it is open.

#include <QDialog>

#include "host/gui/CardTestControls.h"

class TElidedLabel;
struct TTestOutcome;

class TDoorlockTestForm : public QDialog, public TCardTestControls {
    Q_OBJECT
public:
    TDoorlockTestForm();  // FormCreate: check-in an hour ago, check-out in two days

    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    // Writes the card for the typed room and times; times that do not parse, or a card that would open no
    // door, end in the error box before anything is written. The number box shows the written card's
    // number, or nothing after a failure.
    void WriteCardBtnClick();
    // Shows the card number read, or nothing after a failed read.
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    QLineEdit* CardNoTxt;
    // Under the controls: how the last click ended, in the log's words (red for a failure).
    TElidedLabel* OutcomeLabel;

private:
    void ShowOutcome(const TTestOutcome& Outcome);
};

// Shows the dialog, centred on the screen, without an owner.
void ShowDoorlockTestForm();
