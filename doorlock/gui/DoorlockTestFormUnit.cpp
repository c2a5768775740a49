#include "doorlock/gui/DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <iterator>

#include "base/ThreadRules.h"
#include "doorlock/DoorlockTestActions.h"
#include "gui/ElidedLabel.h"
#include "gui/MessageDialogs.h"

TDoorlockTestForm::TDoorlockTestForm() {
    setObjectName(QStringLiteral("DoorlockTestForm"));
    CardNoTxt = PlaceCardTestControls(this, "CardNoTxt");
    OutcomeLabel = new TElidedLabel(this);
    OutcomeLabel->setObjectName(QStringLiteral("OutcomeLabel"));
    OutcomeLabel->setGeometry(96, 352, 403, 21);
    OutcomeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    ShowOutcome(DoorlockTest::OpenPort());
}

void TDoorlockTestForm::ClosePortBtnClick() {
    ShowOutcome(DoorlockTest::ClosePort());
}

void TDoorlockTestForm::beepBtnClick() {
    DoorlockTest::Beep();
}

void TDoorlockTestForm::WriteCardBtnClick() {
    ShowOutcome(DoorlockTest::WriteCard(
        {RoomBuildingCodeTxt->text().toStdString(), RoomFloorCodeTxt->text().toStdString(),
         RoomNoTxt->text().toStdString(), CheckInDateTimeTxt->text().toStdString(),
         CheckOutDateTimeTxt->text().toStdString(), IsCopyCheckBox->isChecked()}));
}

void TDoorlockTestForm::ReadCardBtnClick() {
    ShowOutcome(DoorlockTest::ReadCard());
}

void TDoorlockTestForm::EraseCardBtnClick() {
    ShowOutcome(DoorlockTest::EraseCard());
}

void TDoorlockTestForm::ShowOutcome(const TTestOutcome& Outcome) {
    OutcomeLabel->SetFullText(QString::fromStdString(Outcome.Line));
    OutcomeLabel->ShowAsProblem(Outcome.Failed);
    if (Outcome.CardNo) CardNoTxt->setText(QString::fromStdString(*Outcome.CardNo));
    if (!Outcome.Error.empty()) ShowErrorBox(this, QString::fromStdString(Outcome.Error));
}

void ShowDoorlockTestForm() {
    AssertMainThread();
    TDoorlockTestForm form;
    form.exec();
}
