#include "doorlock/gui/DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <iterator>

#include "base/ThreadRules.h"
#include "doorlock/DoorlockTestActions.h"
#include "gui/ElidedLabel.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"

TDoorlockTestForm::TDoorlockTestForm() {
    setObjectName(QStringLiteral("DoorlockTestForm"));
    CardNoTxt = PlaceCardTestControls(this, "CardNoTxt", DoorlockTest::FormCreate());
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

    connect(OpenPortBtn, &QPushButton::clicked, this, [this] { OpenPortBtnClick(); });
    connect(ClosePortBtn, &QPushButton::clicked, this, [this] { ClosePortBtnClick(); });
    connect(beepBtn, &QPushButton::clicked, this, [this] { beepBtnClick(); });
    connect(WriteCardBtn, &QPushButton::clicked, this, [this] { WriteCardBtnClick(); });
    connect(ReadCardBtn, &QPushButton::clicked, this, [this] { ReadCardBtnClick(); });
    connect(EraseCardBtn, &QPushButton::clicked, this, [this] { EraseCardBtnClick(); });
    UseEnterButton(this, DoorlockTest::EnterButton);
    OpenPortBtn->setFocus();
}

void TDoorlockTestForm::OpenPortBtnClick() {
    ShowOutcome(DoorlockTest::OpenPort());
}

void TDoorlockTestForm::ClosePortBtnClick() {
    ShowOutcome(DoorlockTest::ClosePort());
}

void TDoorlockTestForm::beepBtnClick() {
    ShowBoxes(this, DoorlockTest::Beep());
}

void TDoorlockTestForm::WriteCardBtnClick() {
    ShowOutcome(DoorlockTest::WriteCard(CardTestFields()));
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
    ShowBoxes(this, Outcome.Boxes);
}

void ShowDoorlockTestForm() {
    AssertMainThread();
    TDoorlockTestForm form;
    form.exec();
}
