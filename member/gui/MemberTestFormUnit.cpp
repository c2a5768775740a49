#include "member/gui/MemberTestFormUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"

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
    for (const char* type : MemberTestForm::CardTypes) ChannelCmb->addItem(QString::fromUtf8(type));
    ChannelCmb->setCurrentIndex(MemberTestForm::FirstCardType);
    ChannelCmb->setGeometry(150, 77, 169, 21);
    PlaceLabel(this, "Label1", QStringLiteral("卡号"), 94, 133);
    CardNoEdit = PlaceEdit(this, "CardNoEdit", 150, 125, 169, 21);
    PlaceLabel(this, "Label2", QStringLiteral("密码:"), 94, 173);
    PasswordEdit = PlaceEdit(this, "PasswordEdit", 150, 165, 169, 21);
    MaskPassword(PasswordEdit);
    ReadCardBtn = PlaceButton(this, "ReadCardBtn", QStringLiteral("读卡"), 78, 221, 75, 25);
    WriteCardBtn = PlaceButton(this, "WriteCardBtn", QStringLiteral("写卡"), 182, 221, 75, 25);
    PrintCardBtn = PlaceButton(this, "PrintCardBtn", QStringLiteral("打印卡"), 280, 221, 75, 25);

    const auto click = [this](QPushButton* Button, std::function<MemberTestForm::TReply()> Click) {
        connect(Button, &QPushButton::clicked, this, [this, Click = std::move(Click)] { Show(Click()); });
    };
    click(OpenPortBtn, MemberTestForm::OpenPortBtnClick);
    click(ClosePortBtn, MemberTestForm::ClosePortBtnClick);
    click(beepBtn, MemberTestForm::beepBtnClick);
    click(ReadCardBtn, [this] { return MemberTestForm::ReadCardBtnClick(CardType()); });
    click(WriteCardBtn,
          [this] { return MemberTestForm::WriteCardBtnClick(CardNoEdit->text().toStdString(), CardType()); });
    click(PrintCardBtn, MemberTestForm::PrintCardBtnClick);
    UseEnterButton(this, MemberTestForm::EnterButton);
}

std::string TMemberTestForm::CardType() const {
    return ChannelCmb->currentText().toStdString();
}

void TMemberTestForm::Show(const MemberTestForm::TReply& Reply) {
    if (Reply.CardNo) CardNoEdit->setText(QString::fromStdString(*Reply.CardNo));
    if (Reply.Password) PasswordEdit->setText(QString::fromStdString(*Reply.Password));
    ShowBoxes(this, Reply.Boxes);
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
