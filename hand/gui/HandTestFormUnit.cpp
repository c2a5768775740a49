#include "hand/gui/HandTestFormUnit.h"

#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "base/ThreadRules.h"
#include "host/BaseHandUnit.h"
#include "host/ProcessState.h"

THandTestForm::THandTestForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("HandTestForm"));

    HandNoTxt = PlaceCardTestControls(this, "HandNoTxt");

    OnClick(OpenPortBtn, this, [this] { OpenPortBtnClick(); });
    OnClick(ClosePortBtn, this, [this] { ClosePortBtnClick(); });
    OnClick(beepBtn, this, [this] { beepBtnClick(); });
    OnClick(WriteCardBtn, this, [this] { WriteCardBtnClick(); });
    OnClick(ReadCardBtn, this, [this] { ReadCardBtnClick(); });
    OnClick(EraseCardBtn, this, [this] { EraseCardBtnClick(); });
    NoButtonOnEnter(this);
}

void THandTestForm::OpenPortBtnClick() {
    HandDevice->Open();
}

void THandTestForm::ClosePortBtnClick() {
    HandDevice->Close();
}

void THandTestForm::beepBtnClick() {
    HandDevice->Beep();
}

void THandTestForm::WriteCardBtnClick() {
    std::string handNo;
    HandDevice->IssueHand(handNo);
}

void THandTestForm::ReadCardBtnClick() {
    std::string handNo;
    HandDevice->ReadHand(handNo);
    HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::EraseCardBtnClick() {
    std::string handNo;
    HandDevice->EraseHand(handNo);
}

void ShowHandTestForm(QWidget* Parent) {
    AssertMainThread();
    THandTestForm form(Parent);  // the parent only to centre on it; freed here
    form.exec();
}
