/*
 * Builds a fixed-size dialog for trying the door-lock device by hand and carries each button press
 * to it. The port, beep, read and erase buttons call the global Doorlock object under its lock,
 * while the write button fills a TCardIssue from the fields and hands it to IssueGuestCard. The
 * constructor creates the controls first, then connects their handlers, and last fills in a sample
 * stay around the present time.
 */
#include "doorlock/DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>

#include "doorlock/CardIssueUnit.h"
#include "host/BaseDoorlockUnit.h"
#include "host/DateTime.h"
#include "host/FormControls.h"
#include "host/Globals.h"

namespace {
// NN is the minutes, as MM is already the month. The time fields are filled in this form and read
// back through StrToDateTime, so a new format must still be one that it can parse.
const char* const TimeFormat = "YYYY-MM-DD HH:NN:SS";

QString FormatTime(TDateTime Value) {
    return QString::fromStdString(FormatDateTime(TimeFormat, Value));
}
TDateTime ParseTime(const QLineEdit* Edit) {
    return StrToDateTime(Edit->text().toStdString());
}
}  // namespace

TDoorlockTestForm::TDoorlockTestForm() {
    setObjectName(QStringLiteral("DoorlockTestForm"));
    setWindowTitle(QStringLiteral("测试"));
    setFixedSize(599, 394);
    UseDialogFont(this);

    // Created in tab order.
    OpenPortBtn = PlaceButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24, 75, 25);
    ClosePortBtn = PlaceButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24, 75, 25);
    CardNoTxt = PlaceEdit(this, "CardNoTxt", 160, 304, 121, 21);
    RoomNoTxt = PlaceEdit(this, "RoomNoTxt", 424, 152, 71, 21);
    RoomNoTxt->setText(QStringLiteral("01"));
    RoomFloorCodeTxt = PlaceEdit(this, "RoomFloorCodeTxt", 280, 152, 71, 21);
    RoomFloorCodeTxt->setText(QStringLiteral("01"));
    RoomBuildingCodeTxt = PlaceEdit(this, "RoomBuildingCodeTxt", 160, 152, 71, 21);
    RoomBuildingCodeTxt->setText(QStringLiteral("00"));
    ReadCardBtn = PlaceButton(this, "ReadCardBtn", QStringLiteral("读卡"), 320, 304, 75, 25);
    WriteCardBtn = PlaceButton(this, "WriteCardBtn", QStringLiteral("写卡"), 424, 248, 75, 25);
    EraseCardBtn = PlaceButton(this, "EraseCardBtn", QStringLiteral("销卡"), 424, 304, 75, 25);
    CheckInDateTimeTxt = PlaceEdit(this, "CheckInDateTimeTxt", 160, 200, 121, 21);
    CheckOutDateTimeTxt = PlaceEdit(this, "CheckOutDateTimeTxt", 336, 200, 121, 21);
    beepBtn = PlaceButton(this, "beepBtn", QStringLiteral("Beep"), 280, 24, 75, 25);
    // The form is the parent, so it owns the box and deletes it.
    IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), this);
    IsCopyCheckBox->setObjectName(QStringLiteral("IsCopyCheckBox"));
    IsCopyCheckBox->setGeometry(320, 256, 57, 17);

    PlaceLabel(this, "Label1", QStringLiteral("卡号"), 104, 312);
    PlaceLabel(this, "Label2", QStringLiteral("楼号:"), 104, 152);
    PlaceLabel(this, "Label3", QStringLiteral("楼层:"), 248, 152);
    PlaceLabel(this, "Label4", QStringLiteral("房号:"), 392, 152);
    PlaceLabel(this, "Label7", QStringLiteral("起始时间："), 96, 200);
    PlaceLabel(this, "Label8", QStringLiteral("到"), 304, 200);

    OnClick(OpenPortBtn, this, [this] { OpenPortBtnClick(); });
    OnClick(ClosePortBtn, this, [this] { ClosePortBtnClick(); });
    OnClick(beepBtn, this, [this] { beepBtnClick(); });
    OnClick(WriteCardBtn, this, [this] { WriteCardBtnClick(); });
    OnClick(ReadCardBtn, this, [this] { ReadCardBtnClick(); });
    OnClick(EraseCardBtn, this, [this] { EraseCardBtnClick(); });

    // The clock is read once, so both fields count from the same moment. A TDateTime counts days:
    // 1.0 / 24 is one hour and 2 is two days, so a form made at noon on the 1st offers 11:00 on
    // the 1st to 12:00 on the 3rd.
    const TDateTime now = Now();
    CheckInDateTimeTxt->setText(FormatTime(now - 1.0 / 24));
    CheckOutDateTimeTxt->setText(FormatTime(now + 2));
    OpenPortBtn->setFocus();
}

void TDoorlockTestForm::OpenPortBtnClick() {
    // Held until the handler returns, so the whole device call runs under the lock.
    auto lock = Doorlock->Lock();
    Doorlock->Open();
}

void TDoorlockTestForm::ClosePortBtnClick() {
    auto lock = Doorlock->Lock();
    Doorlock->Close();
}

void TDoorlockTestForm::beepBtnClick() {
    auto lock = Doorlock->Lock();
    Doorlock->Beep();
}

void TDoorlockTestForm::WriteCardBtnClick() {
    TCardIssue card;
    card.Building = RoomBuildingCodeTxt->text().toStdString();
    card.Floor = RoomFloorCodeTxt->text().toStdString();
    card.Room = RoomNoTxt->text().toStdString();
    card.GuestName = "Test";
    // Parsed at the press, so the card gets what the fields say now, not the times the form
    // started with.
    card.CheckIn = ParseTime(CheckInDateTimeTxt);
    card.CheckOut = ParseTime(CheckOutDateTimeTxt);
    card.IsCopy = IsCopyCheckBox->isChecked();
    std::int64_t cardNo = 0;
    IssueGuestCard(card, cardNo);
}

// With TIcDoorlock a failed read leaves cardNo alone, so the field then shows the starting 0 in
// place of an earlier card's number.
void TDoorlockTestForm::ReadCardBtnClick() {
    std::int64_t cardNo = 0;
    {
        // The inner block releases the device before the field is updated.
        auto lock = Doorlock->Lock();
        Doorlock->ReadCard(cardNo);
    }
    CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    auto lock = Doorlock->Lock();
    Doorlock->EraseCard();
}

void ShowDoorlockTestForm() {
    // The form lives on the stack and exec blocks until it is closed, so each showing starts with
    // fresh default values.
    TDoorlockTestForm form;
    form.exec();
}
