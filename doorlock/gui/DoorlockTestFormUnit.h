#pragma once
// The door-lock test dialog: drives the registered Doorlock by hand. Its write button applies the
// card-issue rules of the protocol (IssueGuestCard) to the typed values. Main thread only; Doorlock must
// be registered while it is open.

#include <QDialog>

#include "gui/FormControls.h"

class TDoorlockTestForm : public QDialog, public TCardTestControls {
    Q_OBJECT
public:
    TDoorlockTestForm();  // FormCreate: check-in an hour ago, check-out in two days

    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    // Converts the typed times (an error passes to the caller before anything is written), then writes
    // the card for the typed room with the shared card-issue rules; a card whose end is not after its start
    // raises ECardRefused before the encoder is touched.
    void WriteCardBtnClick();
    // Shows the card number read, 0 after a failed read.
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    QLineEdit* CardNoTxt;
};

// Shows the dialog, centred on the screen, without an owner.
void ShowDoorlockTestForm();
