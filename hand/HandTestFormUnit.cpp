#include "hand/HandTestFormUnit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "host/BaseHandUnit.h"
#include "host/DateTime.h"
#include "host/FormControls.h"
#include "host/Globals.h"
#include "host/MainFormUnit.h"

namespace {
QString FormatTime(TDateTime Value) {
    return QString::fromStdString(FormatDateTime("YYYY-MM-DD HH:NN:SS", Value));
}
}  // namespace

THandTestForm::THandTestForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("HandTestForm"));
    setWindowTitle(QStringLiteral("测试"));
    setFixedSize(599, 394);
    UseDialogFont(this);

    OpenPortBtn = PlaceButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24, 75, 25);
    beepBtn = PlaceButton(this, "beepBtn", QStringLiteral("Beep"), 280, 24, 75, 25);
    ClosePortBtn = PlaceButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24, 75, 25);
    PlaceLabel(this, "Label2", QStringLiteral("楼号:"), 104, 152);
    RoomBuildingCodeTxt = PlaceEdit(this, "RoomBuildingCodeTxt", 160, 152, 71, 21);
    RoomBuildingCodeTxt->setText(QStringLiteral("00"));
    PlaceLabel(this, "Label3", QStringLiteral("楼层:"), 248, 152);
    RoomFloorCodeTxt = PlaceEdit(this, "RoomFloorCodeTxt", 280, 152, 71, 21);
    RoomFloorCodeTxt->setText(QStringLiteral("01"));
    PlaceLabel(this, "Label4", QStringLiteral("房号:"), 392, 152);
    RoomNoTxt = PlaceEdit(this, "RoomNoTxt", 424, 152, 71, 21);
    RoomNoTxt->setText(QStringLiteral("01"));
    PlaceLabel(this, "Label7", QStringLiteral("起始时间："), 96, 200);
    CheckInDateTimeTxt = PlaceEdit(this, "CheckInDateTimeTxt", 160, 200, 121, 21);
    PlaceLabel(this, "Label8", QStringLiteral("到"), 304, 200);
    CheckOutDateTimeTxt = PlaceEdit(this, "CheckOutDateTimeTxt", 336, 200, 121, 21);
    WriteCardBtn = PlaceButton(this, "WriteCardBtn", QStringLiteral("写卡"), 424, 248, 75, 25);
    IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), this);
    IsCopyCheckBox->setObjectName(QStringLiteral("IsCopyCheckBox"));
    IsCopyCheckBox->setGeometry(320, 256, 57, 17);
    PlaceLabel(this, "Label1", QStringLiteral("卡号"), 104, 312);
    HandNoTxt = PlaceEdit(this, "HandNoTxt", 160, 304, 121, 21);
    ReadCardBtn = PlaceButton(this, "ReadCardBtn", QStringLiteral("读卡"), 320, 304, 75, 25);
    EraseCardBtn = PlaceButton(this, "EraseCardBtn", QStringLiteral("销卡"), 424, 304, 75, 25);

    OnClick(OpenPortBtn, this, [this] { OpenPortBtnClick(); });
    OnClick(ClosePortBtn, this, [this] { ClosePortBtnClick(); });
    OnClick(beepBtn, this, [this] { beepBtnClick(); });
    OnClick(WriteCardBtn, this, [this] { WriteCardBtnClick(); });
    OnClick(ReadCardBtn, this, [this] { ReadCardBtnClick(); });
    OnClick(EraseCardBtn, this, [this] { EraseCardBtnClick(); });

    const TDateTime now = Now();
    CheckInDateTimeTxt->setText(FormatTime(now - 1.0 / 24));
    CheckOutDateTimeTxt->setText(FormatTime(now + 2));
}

void THandTestForm::OpenPortBtnClick() {
    auto lock = HandDevice->Lock();
    HandDevice->Open();
}

void THandTestForm::ClosePortBtnClick() {
    auto lock = HandDevice->Lock();
    HandDevice->Close();
}

void THandTestForm::beepBtnClick() {
    auto lock = HandDevice->Lock();
    HandDevice->Beep();
}

void THandTestForm::WriteCardBtnClick() {
    std::string handNo;
    auto lock = HandDevice->Lock();
    HandDevice->IssueHand(handNo);
}

void THandTestForm::ReadCardBtnClick() {
    std::string handNo;
    {
        auto lock = HandDevice->Lock();
        HandDevice->ReadHand(handNo);
    }
    HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::EraseCardBtnClick() {
    std::string handNo;
    auto lock = HandDevice->Lock();
    HandDevice->EraseHand(handNo);
}

void ShowHandTestForm() {
    THandTestForm form(MainForm);  // the main window as parent only to centre on it; freed here
    form.exec();
}
