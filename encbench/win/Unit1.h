#pragma once
// The bench tool's one window, native: controls wired to what encbench/BenchFormLogic.h decides, with
// each result in a message box and in a status line under the buttons (OutcomeLabel). Enter presses no
// button. Main thread only.

#include "encbench/BenchFormLogic.h"
#include "win/WinForm.h"

class TForm1 : public TWinForm {
public:
    TForm1();  // FormCreate: the caption, the library, the validity from now for two days

private:
    TBenchFields Fields() const;
    // Shows the fields, the status line and then the boxes of Reply.
    void ShowPress(const TBenchReply& Reply);

    TBenchFormLogic FLogic;
};
