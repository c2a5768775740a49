#pragma once
// The hand-tag test dialog: drives the registered HandDevice by hand. The room, time and copy controls
// are for show; no operation reads them. Main thread only; HandDevice must be registered while it is
// open.

#include <QDialog>

#include "gui/FormControls.h"

class THandTestForm : public QDialog, public TCardTestControls {
    Q_OBJECT
public:
    explicit THandTestForm(QWidget* Parent = nullptr);  // FormCreate: start an hour ago, end in two days

    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void WriteCardBtnClick();
    // Shows the number the device returned, also after a failed read.
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    QLineEdit* HandNoTxt;
};

// Shows the dialog modally, centred on the main window.
void ShowHandTestForm(QWidget* Parent);
