#include "doorlock/win/OptionFormUnit.h"

#include "base/ThreadRules.h"
#include "doorlock/OptionFormLogic.h"

namespace {
// In tab order, then the labels.
const TControl Controls[] = {
    {"PortNameCmb", TControlKind::ListCombo, "", 120, 48, 137, 21},
    {"OKBtn", TControlKind::Button, "确定", 121, 163, 73, 23},
    {"CancelBtn", TControlKind::Button, "取消", 258, 163, 73, 23},
    {"DoorlockTypeCmb", TControlKind::EditCombo, "", 120, 16, 137, 21},
    {"AppPathEdt", TControlKind::Edit, "", 121, 88, 305, 21},
    {"Label1", TControlKind::Label, "门锁类型：", 48, 19, 65, 13},
    {"Label2", TControlKind::Label, "端    口：", 60, 52, 48, 13},
    {"Label4", TControlKind::Label, "门锁软件路径：", 17, 94, 84, 13},
    {"Label5", TControlKind::Label, "例：C:\\Program Files\\Lockdesk\\Lockdesk", 121, 120, 210, 13},
};
const TFormLayout FormLayout = {
    "OptionForm", "澄石门锁QX-50接口配置", 439,        208, TFormPosition::ScreenCentre,
    Controls,     OptionForm::EnterButton, "CancelBtn"};
}  // namespace

TOptionForm::TOptionForm() : TWinForm(FormLayout, nullptr) {
    SetItems("PortNameCmb", OptionForm::PortNames);
    SetItems("DoorlockTypeCmb", OptionForm::DoorlockTypes);
    const OptionForm::TFields fields = OptionForm::FormCreate();
    SetItemIndex("PortNameCmb", fields.PortIndex);
    SetText("DoorlockTypeCmb", fields.DoorlockType);
    SetText("AppPathEdt", fields.AppPath);
    OnClick("OKBtn", [this] { OKBtnClick(); });
    Focus("PortNameCmb");
}

void TOptionForm::OKBtnClick() {
    ShowReply(
        OptionForm::OKBtnClick({ItemIndex("PortNameCmb"), Text("DoorlockTypeCmb"), Text("AppPathEdt")}));
}

void ShowOptionForm() {
    AssertMainThread();
    TOptionForm form;
    form.ShowModal();
}
