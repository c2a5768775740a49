#pragma once
// The member-card test dialog: drives the registered MemberDevice by hand. Main thread only;
// MemberDevice must be registered while it is open.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

class TMemberTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemberTestForm(QWidget* Parent = nullptr);

    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    // Shows the card number and password the device returned, also after a failed read.
    void ReadCardBtnClick();
    void WriteCardBtnClick();
    // Prints a fixed sample on card 88888888.
    void PrintCardBtnClick();

    // The card type of ChannelCmb: -1 for exactly "酒店会员卡", 11 for any other text.
    int Channel() const;

    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QComboBox* ChannelCmb;
    QLineEdit* CardNoEdit;
    QLineEdit* PasswordEdit;
    QPushButton* ReadCardBtn;
    QPushButton* WriteCardBtn;
    QPushButton* PrintCardBtn;
};

// Shows the dialog modally, centred on the main window.
void ShowMemberTestForm(QWidget* Parent);
