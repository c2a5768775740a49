#include "doorlock/gui/DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>
#include <iterator>

#include "base/DateTime.h"
#include "base/ThreadRules.h"
#include "doorlock/CardIssue.h"
#include "host/BaseDoorlockUnit.h"
#include "host/ProcessState.h"

namespace {
TDateTime ParseTime(const QLineEdit* Edit) {
    return StrToDateTime(Edit->text().toStdString());
}
}  // namespace

TDoorlockTestForm::TDoorlockTestForm() {
    setObjectName(QStringLiteral("DoorlockTestForm"));
    CardNoTxt = PlaceCardTestControls(this, "CardNoTxt");
    // This dialog keeps a tab order of its own.
    QWidget* const tabOrder[] = {OpenPortBtn,      ClosePortBtn,        CardNoTxt,           RoomNoTxt,
                                 RoomFloorCodeTxt, RoomBuildingCodeTxt, ReadCardBtn,         WriteCardBtn,
                                 EraseCardBtn,     CheckInDateTimeTxt,  CheckOutDateTimeTxt, beepBtn,
                                 IsCopyCheckBox};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    OnClick(OpenPortBtn, this, [this] { OpenPortBtnClick(); });
    OnClick(ClosePortBtn, this, [this] { ClosePortBtnClick(); });
    OnClick(beepBtn, this, [this] { beepBtnClick(); });
    OnClick(WriteCardBtn, this, [this] { WriteCardBtnClick(); });
    OnClick(ReadCardBtn, this, [this] { ReadCardBtnClick(); });
    OnClick(EraseCardBtn, this, [this] { EraseCardBtnClick(); });

    NoButtonOnEnter(this);
    OpenPortBtn->setFocus();
}

void TDoorlockTestForm::OpenPortBtnClick() {
    Doorlock->Open();
}

void TDoorlockTestForm::ClosePortBtnClick() {
    Doorlock->Close();
}

void TDoorlockTestForm::beepBtnClick() {
    Doorlock->Beep();
}

void TDoorlockTestForm::WriteCardBtnClick() {
    TCardIssue card;
    card.Building = RoomBuildingCodeTxt->text().toStdString();
    card.Floor = RoomFloorCodeTxt->text().toStdString();
    card.Room = RoomNoTxt->text().toStdString();
    card.GuestName = "Test";
    card.CheckIn = ParseTime(CheckInDateTimeTxt);
    card.CheckOut = ParseTime(CheckOutDateTimeTxt);
    card.IsCopy = IsCopyCheckBox->isChecked();
    std::int64_t cardNo = 0;
    IssueGuestCard(card, cardNo);
}

void TDoorlockTestForm::ReadCardBtnClick() {
    std::int64_t cardNo = 0;
    Doorlock->ReadCard(cardNo);
    CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    Doorlock->EraseCard();
}

void ShowDoorlockTestForm() {
    AssertMainThread();
    TDoorlockTestForm form;
    form.exec();
}
