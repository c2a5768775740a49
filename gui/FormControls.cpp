#include "gui/FormControls.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/DateTime.h"
#include "gui/MessageDialogs.h"

QLabel* PlaceLabel(QWidget* Parent, const char* Name, const QString& Text, int Left, int Top) {
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(QString::fromLatin1(Name));
    label->move(Left, Top);
    label->adjustSize();
    return label;
}

QPushButton* PlaceButton(QWidget* Parent, const char* Name, const QString& Text, int Left, int Top, int Width,
                         int Height) {
    auto* button = new QPushButton(Text, Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setGeometry(Left, Top, Width, Height);
    return button;
}

QLineEdit* PlaceEdit(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height) {
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(QString::fromLatin1(Name));
    edit->setGeometry(Left, Top, Width, Height);
    return edit;
}

void MaskPassword(QLineEdit* Edit) {
    Edit->setEchoMode(QLineEdit::Password);
    Edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

void UseDialogFont(QWidget* Form) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    Form->setFont(font);
}

void OnClick(QAbstractButton* Button, QWidget* Form, std::function<void()> Handler) {
    QObject::connect(Button, &QAbstractButton::clicked, Form,
                     [Form, Handler = std::move(Handler)] { RunGuarded(Form, Handler); });
}

void NoButtonOnEnter(QDialog* Form) {
    for (QPushButton* button : Form->findChildren<QPushButton*>()) {
        button->setDefault(false);
        button->setAutoDefault(false);
    }
}

QLineEdit* TCardTestControls::PlaceCardTestControls(QDialog* Form, const char* NumberName) {
    Form->setWindowTitle(QStringLiteral("测试"));
    Form->setFixedSize(599, 394);
    UseDialogFont(Form);

    OpenPortBtn = PlaceButton(Form, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24, 75, 25);
    beepBtn = PlaceButton(Form, "beepBtn", QStringLiteral("Beep"), 280, 24, 75, 25);
    ClosePortBtn = PlaceButton(Form, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24, 75, 25);
    PlaceLabel(Form, "Label2", QStringLiteral("楼号:"), 104, 152);
    RoomBuildingCodeTxt = PlaceEdit(Form, "RoomBuildingCodeTxt", 160, 152, 71, 21);
    RoomBuildingCodeTxt->setText(QStringLiteral("00"));
    PlaceLabel(Form, "Label3", QStringLiteral("楼层:"), 248, 152);
    RoomFloorCodeTxt = PlaceEdit(Form, "RoomFloorCodeTxt", 280, 152, 71, 21);
    RoomFloorCodeTxt->setText(QStringLiteral("01"));
    PlaceLabel(Form, "Label4", QStringLiteral("房号:"), 392, 152);
    RoomNoTxt = PlaceEdit(Form, "RoomNoTxt", 424, 152, 71, 21);
    RoomNoTxt->setText(QStringLiteral("01"));
    PlaceLabel(Form, "Label7", QStringLiteral("起始时间："), 96, 200);
    CheckInDateTimeTxt = PlaceEdit(Form, "CheckInDateTimeTxt", 160, 200, 121, 21);
    PlaceLabel(Form, "Label8", QStringLiteral("到"), 304, 200);
    CheckOutDateTimeTxt = PlaceEdit(Form, "CheckOutDateTimeTxt", 336, 200, 121, 21);
    WriteCardBtn = PlaceButton(Form, "WriteCardBtn", QStringLiteral("写卡"), 424, 248, 75, 25);
    IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), Form);
    IsCopyCheckBox->setObjectName(QStringLiteral("IsCopyCheckBox"));
    IsCopyCheckBox->setGeometry(320, 256, 57, 17);
    PlaceLabel(Form, "Label1", QStringLiteral("卡号"), 104, 312);
    QLineEdit* number = PlaceEdit(Form, NumberName, 160, 304, 121, 21);
    ReadCardBtn = PlaceButton(Form, "ReadCardBtn", QStringLiteral("读卡"), 320, 304, 75, 25);
    EraseCardBtn = PlaceButton(Form, "EraseCardBtn", QStringLiteral("销卡"), 424, 304, 75, 25);

    const TDateTime now = Now();
    const auto format = [](TDateTime Value) {
        return QString::fromStdString(FormatDateTime("YYYY-MM-DD HH:NN:SS", Value));
    };
    CheckInDateTimeTxt->setText(format(now - 1.0 / 24));
    CheckOutDateTimeTxt->setText(format(now + 2));
    return number;
}
