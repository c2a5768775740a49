#pragma once
// The member-card test dialog: controls wired to MemberTestForm (member/MemberTestFormLogic.h), which
// drives the registered MemberDevice by hand. Main thread only; MemberDevice must be registered while it
// is open.

#include <QDialog>
#include <string>

#include "member/MemberTestFormLogic.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class TMemberTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemberTestForm(QWidget* Parent = nullptr);

    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QComboBox* ChannelCmb;
    QLineEdit* CardNoEdit;
    QLineEdit* PasswordEdit;
    QPushButton* ReadCardBtn;
    QPushButton* WriteCardBtn;
    QPushButton* PrintCardBtn;

private:
    std::string CardType() const;  // the text of ChannelCmb
    void Show(const MemberTestForm::TReply& Reply);
};

// Shows the dialog modally, centred on the main window.
void ShowMemberTestForm(QWidget* Parent);
