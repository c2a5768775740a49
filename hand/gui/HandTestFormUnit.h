#pragma once
// The hand-tag test dialog: controls wired to HandTestForm (hand/HandTestFormLogic.h), which drives the
// registered HandDevice by hand. The room, time and copy controls are for show; no operation reads them.
// Main thread only; HandDevice must be registered while it is open.

#include <QDialog>

#include "hand/HandTestFormLogic.h"
#include "host/gui/CardTestControls.h"

class THandTestForm : public QDialog, public TCardTestControls {
    Q_OBJECT
public:
    explicit THandTestForm(QWidget* Parent = nullptr);  // FormCreate: start an hour ago, end in two days

    // Shows the number a read returned, also after a failed read.
    QLineEdit* HandNoTxt;

private:
    void Show(const HandTestForm::TReply& Reply);
};

// Shows the dialog modally, centred on the main window.
void ShowHandTestForm(QWidget* Parent);
