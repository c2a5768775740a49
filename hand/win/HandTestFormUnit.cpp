#include "hand/win/HandTestFormUnit.h"

#include "base/ThreadRules.h"
#include "host/win/CardTestControls.h"
#include "win/MessageBoxes.h"

namespace {
namespace C = CardTestControls;
// As laid out, which is also the tab order.
const TControl Controls[] = {
    C::OpenPortBtn,
    C::beepBtn,
    C::ClosePortBtn,
    C::Label2,
    C::RoomBuildingCodeTxt,
    C::Label3,
    C::RoomFloorCodeTxt,
    C::Label4,
    C::RoomNoTxt,
    C::Label7,
    C::CheckInDateTimeTxt,
    C::Label8,
    C::CheckOutDateTimeTxt,
    C::WriteCardBtn,
    C::IsCopyCheckBox,
    C::Label1,
    C::NumberBox("HandNoTxt"),
    C::ReadCardBtn,
    C::EraseCardBtn,
};
const TFormLayout FormLayout = {"HandTestForm",
                                C::Caption,
                                C::Width,
                                C::Height,
                                TFormPosition::OwnerCentre,
                                Controls,
                                HandTestForm::EnterButton,
                                ""};
}  // namespace

THandTestForm::THandTestForm(HWND MainWindow) : TWinForm(FormLayout, MainWindow) {
    ShowCardTestFields(*this, HandTestForm::FormCreate());
    const auto click = [this](const char* Button, HandTestForm::TReply (*Click)()) {
        OnClick(Button, [this, Click] { ShowClick(Click()); });
    };
    click("OpenPortBtn", HandTestForm::OpenPortBtnClick);
    click("ClosePortBtn", HandTestForm::ClosePortBtnClick);
    click("beepBtn", HandTestForm::beepBtnClick);
    click("WriteCardBtn", HandTestForm::WriteCardBtnClick);
    click("ReadCardBtn", HandTestForm::ReadCardBtnClick);
    click("EraseCardBtn", HandTestForm::EraseCardBtnClick);
}

void THandTestForm::ShowClick(const HandTestForm::TReply& Reply) {
    if (Reply.HandNo) SetText("HandNoTxt", *Reply.HandNo);
    ShowBoxes(Handle(), Reply.Boxes);
}

void ShowHandTestForm(HWND MainWindow) {
    AssertMainThread();
    THandTestForm form(MainWindow);  // owned by the main window only to centre on it; freed here
    form.ShowModal();
}
