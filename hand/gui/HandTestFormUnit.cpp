#include "hand/gui/HandTestFormUnit.h"

#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"
#include "hand/HandTestFormLogic.h"

THandTestForm::THandTestForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("HandTestForm"));

    HandNoTxt = PlaceCardTestControls(this, "HandNoTxt", HandTestForm::FormCreate());

    const auto click = [this](QPushButton* Button, HandTestForm::TReply (*Click)()) {
        connect(Button, &QPushButton::clicked, this, [this, Click] { Show(Click()); });
    };
    click(OpenPortBtn, HandTestForm::OpenPortBtnClick);
    click(ClosePortBtn, HandTestForm::ClosePortBtnClick);
    click(beepBtn, HandTestForm::beepBtnClick);
    click(WriteCardBtn, HandTestForm::WriteCardBtnClick);
    click(ReadCardBtn, HandTestForm::ReadCardBtnClick);
    click(EraseCardBtn, HandTestForm::EraseCardBtnClick);
    UseEnterButton(this, HandTestForm::EnterButton);
}

void THandTestForm::Show(const HandTestForm::TReply& Reply) {
    if (Reply.HandNo) HandNoTxt->setText(QString::fromStdString(*Reply.HandNo));
    ShowBoxes(this, Reply.Boxes);
}

void ShowHandTestForm(QWidget* Parent) {
    AssertMainThread();
    THandTestForm form(Parent);  // the parent only to centre on it; freed here
    form.exec();
}
