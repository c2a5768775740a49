#include "doorlock/win/DoorlockTestFormUnit.h"

#include "base/ThreadRules.h"
#include "doorlock/DoorlockTestActions.h"
#include "host/win/CardTestControls.h"
#include "win/MessageBoxes.h"
#include "win/StatusLine.h"

namespace {
namespace C = CardTestControls;
// In the dialog's own tab order, then the labels and the outcome line.
const TControl Controls[] = {
    C::OpenPortBtn,
    C::ClosePortBtn,
    C::NumberBox("CardNoTxt"),
    C::RoomNoTxt,
    C::RoomFloorCodeTxt,
    C::RoomBuildingCodeTxt,
    C::ReadCardBtn,
    C::WriteCardBtn,
    C::EraseCardBtn,
    C::CheckInDateTimeTxt,
    C::CheckOutDateTimeTxt,
    C::beepBtn,
    C::IsCopyCheckBox,
    C::Label1,
    C::Label2,
    C::Label3,
    C::Label4,
    C::Label7,
    C::Label8,
    {"OutcomeLabel", TControlKind::StatusLine, "", 96, 352, 403, 21},
};
const TFormLayout FormLayout = {
    "DoorlockTestForm",        C::Caption, C::Width, C::Height, TFormPosition::ScreenCentre, Controls,
    DoorlockTest::EnterButton, ""};
}  // namespace

TDoorlockTestForm::TDoorlockTestForm() : TWinForm(FormLayout, nullptr) {
    ShowCardTestFields(*this, DoorlockTest::FormCreate());
    OnClick("OpenPortBtn", [this] { ShowOutcome(DoorlockTest::OpenPort()); });
    OnClick("ClosePortBtn", [this] { ShowOutcome(DoorlockTest::ClosePort()); });
    OnClick("beepBtn", [this] { ShowBoxes(Handle(), DoorlockTest::Beep()); });
    OnClick("WriteCardBtn", [this] { ShowOutcome(DoorlockTest::WriteCard(CardTestFields(*this))); });
    OnClick("ReadCardBtn", [this] { ShowOutcome(DoorlockTest::ReadCard()); });
    OnClick("EraseCardBtn", [this] { ShowOutcome(DoorlockTest::EraseCard()); });
    Focus("OpenPortBtn");
}

void TDoorlockTestForm::ShowOutcome(const TTestOutcome& Outcome) {
    const HWND line = Control("OutcomeLabel");
    SetStatusLineText(line, Outcome.Line);
    ShowStatusLineAsProblem(line, Outcome.Failed);
    if (Outcome.CardNo) SetText("CardNoTxt", *Outcome.CardNo);
    ShowBoxes(Handle(), Outcome.Boxes);
}

void ShowDoorlockTestForm() {
    AssertMainThread();
    TDoorlockTestForm form;
    form.ShowModal();
}
