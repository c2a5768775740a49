#include "member/win/MemberTestFormUnit.h"

#include "base/ThreadRules.h"
#include "win/MessageBoxes.h"

namespace {
// As laid out, which is also the tab order.
const TControl Controls[] = {
    {"OpenPortBtn", TControlKind::Button, "打开串口", 24, 16, 75, 25},
    {"beepBtn", TControlKind::Button, "Beep", 160, 16, 75, 25},
    {"ClosePortBtn", TControlKind::Button, "关闭串口", 296, 16, 75, 25},
    {"Label3", TControlKind::Label, "类型", 94, 83, 32, 13},
    {"ChannelCmb", TControlKind::EditCombo, "", 150, 77, 169, 21},
    {"Label1", TControlKind::Label, "卡号", 94, 133, 24, 13},
    {"CardNoEdit", TControlKind::Edit, "", 150, 125, 169, 21},
    {"Label2", TControlKind::Label, "密码:", 94, 173, 27, 13},
    {"PasswordEdit", TControlKind::PasswordEdit, "", 150, 165, 169, 21},
    {"ReadCardBtn", TControlKind::Button, "读卡", 78, 221, 75, 25},
    {"WriteCardBtn", TControlKind::Button, "写卡", 182, 221, 75, 25},
    {"PrintCardBtn", TControlKind::Button, "打印卡", 280, 221, 75, 25},
};
const TFormLayout FormLayout = {"MemberTestForm",
                                "测试",
                                441,
                                311,
                                TFormPosition::OwnerCentre,
                                Controls,
                                MemberTestForm::EnterButton,
                                ""};
}  // namespace

TMemberTestForm::TMemberTestForm(HWND MainWindow) : TWinForm(FormLayout, MainWindow) {
    SetItems("ChannelCmb", MemberTestForm::CardTypes);
    SetItemIndex("ChannelCmb", MemberTestForm::FirstCardType);
    const auto click = [this](const char* Button, std::function<MemberTestForm::TReply()> Click) {
        OnClick(Button, [this, Click = std::move(Click)] { ShowClick(Click()); });
    };
    click("OpenPortBtn", MemberTestForm::OpenPortBtnClick);
    click("ClosePortBtn", MemberTestForm::ClosePortBtnClick);
    click("beepBtn", MemberTestForm::beepBtnClick);
    click("ReadCardBtn", [this] { return MemberTestForm::ReadCardBtnClick(CardType()); });
    click("WriteCardBtn",
          [this] { return MemberTestForm::WriteCardBtnClick(Text("CardNoEdit"), CardType()); });
    click("PrintCardBtn", MemberTestForm::PrintCardBtnClick);
}

std::string TMemberTestForm::CardType() const {
    return Text("ChannelCmb");
}

void TMemberTestForm::ShowClick(const MemberTestForm::TReply& Reply) {
    if (Reply.CardNo) SetText("CardNoEdit", *Reply.CardNo);
    if (Reply.Password) SetText("PasswordEdit", *Reply.Password);
    ShowBoxes(Handle(), Reply.Boxes);
}

void ShowMemberTestForm(HWND MainWindow) {
    AssertMainThread();
    TMemberTestForm form(MainWindow);  // owned by the main window only to centre on it; freed here
    form.ShowModal();
}
