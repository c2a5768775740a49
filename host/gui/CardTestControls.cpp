#include "host/gui/CardTestControls.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "gui/FormControls.h"
#include "host/CardTestFields.h"

QLineEdit* TCardTestControls::PlaceCardTestControls(QDialog* Form, const char* NumberName,
                                                    const TCardTestFields& Fields) {
    Form->setWindowTitle(QStringLiteral("测试"));
    Form->setFixedSize(599, 394);
    UseDialogFont(Form);

    OpenPortBtn = PlaceButton(Form, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24, 75, 25);
    beepBtn = PlaceButton(Form, "beepBtn", QStringLiteral("Beep"), 280, 24, 75, 25);
    ClosePortBtn = PlaceButton(Form, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24, 75, 25);
    PlaceLabel(Form, "Label2", QStringLiteral("楼号:"), 104, 152);
    RoomBuildingCodeTxt = PlaceEdit(Form, "RoomBuildingCodeTxt", 160, 152, 71, 21);
    RoomBuildingCodeTxt->setText(QString::fromStdString(Fields.Building));
    PlaceLabel(Form, "Label3", QStringLiteral("楼层:"), 248, 152);
    RoomFloorCodeTxt = PlaceEdit(Form, "RoomFloorCodeTxt", 280, 152, 71, 21);
    RoomFloorCodeTxt->setText(QString::fromStdString(Fields.Floor));
    PlaceLabel(Form, "Label4", QStringLiteral("房号:"), 392, 152);
    RoomNoTxt = PlaceEdit(Form, "RoomNoTxt", 424, 152, 71, 21);
    RoomNoTxt->setText(QString::fromStdString(Fields.Room));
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

    CheckInDateTimeTxt->setText(QString::fromStdString(Fields.CheckIn));
    CheckOutDateTimeTxt->setText(QString::fromStdString(Fields.CheckOut));
    IsCopyCheckBox->setChecked(Fields.IsCopy);
    return number;
}

TCardTestFields TCardTestControls::CardTestFields() const {
    TCardTestFields fields;
    fields.Building = RoomBuildingCodeTxt->text().toStdString();
    fields.Floor = RoomFloorCodeTxt->text().toStdString();
    fields.Room = RoomNoTxt->text().toStdString();
    fields.CheckIn = CheckInDateTimeTxt->text().toStdString();
    fields.CheckOut = CheckOutDateTimeTxt->text().toStdString();
    fields.IsCopy = IsCopyCheckBox->isChecked();
    return fields;
}
