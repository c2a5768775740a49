#pragma once
// The member-card test dialog: controls wired to MemberTestForm (member/MemberTestFormLogic.h), which
// drives the registered MemberDevice by hand. Enter presses no button. Main thread only; MemberDevice must
// be registered while it is open.

#include <string>

#include "member/MemberTestFormLogic.h"
#include "win/WinForm.h"

class TMemberTestForm : public TWinForm {
public:
    explicit TMemberTestForm(HWND MainWindow);

private:
    std::string CardType() const;  // the text of ChannelCmb
    void ShowClick(const MemberTestForm::TReply& Reply);
};

// Shows the dialog modally, centred on the main window.
void ShowMemberTestForm(HWND MainWindow);
