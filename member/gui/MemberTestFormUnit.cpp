/*
 * Lays out the member-card test dialog and turns its clicks into direct calls of MemberDevice.
 * Reading and writing share the card number box and the card type from Channel(), while printing
 * sends fixed data and takes nothing from the form. Results of the device calls are not reported;
 * only a read changes what the dialog shows.
 */
#include "member/gui/MemberTestFormUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "host/BaseMemberUnit.h"
#include "host/ProcessState.h"

namespace {
// Both the first entry of the card type list and the text that Channel() compares with, so the two
// stay equal when it is edited.
const QString HotelCard = QStringLiteral("酒店会员卡");
}  // namespace

TMemberTestForm::TMemberTestForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("MemberTestForm"));
    setWindowTitle(QStringLiteral("测试"));
    setFixedSize(441, 311);
    UseDialogFont(this);

    OpenPortBtn = PlaceButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 24, 16, 75, 25);
    beepBtn = PlaceButton(this, "beepBtn", QStringLiteral("Beep"), 160, 16, 75, 25);
    ClosePortBtn = PlaceButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 296, 16, 75, 25);
    PlaceLabel(this, "Label3", QStringLiteral("类型"), 94, 83)->resize(32, 13);
    ChannelCmb = new QComboBox(this);
    ChannelCmb->setObjectName(QStringLiteral("ChannelCmb"));
    ChannelCmb->addItems({HotelCard, QStringLiteral("岚帆联盟卡")});
    // Starts on the hotel card, so Channel() gives -1 until another entry is picked.
    ChannelCmb->setCurrentIndex(0);
    ChannelCmb->setGeometry(150, 77, 169, 21);
    PlaceLabel(this, "Label1", QStringLiteral("卡号"), 94, 133);
    CardNoEdit = PlaceEdit(this, "CardNoEdit", 150, 125, 169, 21);
    PlaceLabel(this, "Label2", QStringLiteral("密码:"), 94, 173);
    PasswordEdit = PlaceEdit(this, "PasswordEdit", 150, 165, 169, 21);
    // ReadCardBtnClick puts the password into this box as the device returned it, not the stars
    // that the journal gets.
    MaskPassword(PasswordEdit);
    ReadCardBtn = PlaceButton(this, "ReadCardBtn", QStringLiteral("读卡"), 78, 221, 75, 25);
    WriteCardBtn = PlaceButton(this, "WriteCardBtn", QStringLiteral("写卡"), 182, 221, 75, 25);
    PrintCardBtn = PlaceButton(this, "PrintCardBtn", QStringLiteral("打印卡"), 280, 221, 75, 25);

    // Each button goes through a public method, so calling the method has the same effect as a
    // click.
    OnClick(OpenPortBtn, this, [this] { OpenPortBtnClick(); });
    OnClick(ClosePortBtn, this, [this] { ClosePortBtnClick(); });
    OnClick(beepBtn, this, [this] { beepBtnClick(); });
    OnClick(ReadCardBtn, this, [this] { ReadCardBtnClick(); });
    OnClick(WriteCardBtn, this, [this] { WriteCardBtnClick(); });
    OnClick(PrintCardBtn, this, [this] { PrintCardBtnClick(); });
    NoButtonOnEnter(this);
}

int TMemberTestForm::Channel() const {
    // Decided by the text, not the index: reordering the list changes nothing, but a third entry
    // would also give 11 unless it is handled here.
    return ChannelCmb->currentText() == HotelCard ? -1 : 11;
}

void TMemberTestForm::OpenPortBtnClick() {
    MemberDevice->Open();
}

void TMemberTestForm::ClosePortBtnClick() {
    MemberDevice->Close();
}

void TMemberTestForm::beepBtnClick() {
    MemberDevice->Beep();
}

void TMemberTestForm::ReadCardBtnClick() {
    const int channel = Channel();
    std::string cardNo, password, expireDate, guestName, score;
    // The result is not looked at: after a failed read the virtual device hands back empty texts,
    // so both boxes are cleared and do not keep the previous card.
    MemberDevice->ReadMemberCard(false, cardNo, password, expireDate, guestName, score, channel);
    CardNoEdit->setText(QString::fromStdString(cardNo));
    PasswordEdit->setText(QString::fromStdString(password));
}

void TMemberTestForm::WriteCardBtnClick() {
    // toStdString gives UTF-8, matching the fromStdString with which a read fills the box.
    const std::string cardNo = CardNoEdit->text().toStdString();
    const int channel = Channel();
    // Only the number and the card type come from the form; the password box plays no part in a
    // write.
    MemberDevice->WriteMemberCard(cardNo, "", "", "", channel);
}

void TMemberTestForm::PrintCardBtnClick() {
    MemberDevice->PrintMemberCard("88888888", "\r\n当前消费:100\r\n卡内余额:300");
}

void ShowMemberTestForm(QWidget* Parent) {
    // Checked before the form is built, because Qt widgets may be created and used on the main
    // thread only.
    AssertMainThread();
    TMemberTestForm form(Parent);  // the parent only to centre on it; freed here
    // Runs its own event loop until the dialog closes, so the clicks are handled while the form on
    // the stack still exists.
    form.exec();
}
