#include "host/win/CheckPasswordFormUnit.h"

#include "base/ThreadRules.h"
#include "host/PasswordFormLogic.h"
#include "host/win/AppImages.h"

namespace {
// In tab order, then the labels.
const TControl Controls[] = {
    {"edtPswd", TControlKind::PasswordEdit, "", 132, 35, 152, 21},
    {"btnOK", TControlKind::Button, "确定", 122, 96, 75, 25},
    {"btnCancel", TControlKind::Button, "取消", 209, 96, 75, 25},
    {"imgLock", TControlKind::Icon, PadlockPictureName, 20, 22, 48, 48},
    {"lblPswd", TControlKind::Label, "密码：", 84, 39, 44, 13},
};
const TFormLayout FormLayout = {"CheckPasswordForm",
                                "请输入管理员密码",
                                306,
                                140,
                                TFormPosition::OwnerCentre,
                                Controls,
                                CheckPasswordForm::EnterButton,
                                "btnCancel"};
}  // namespace

TCheckPasswordForm::TCheckPasswordForm(HWND Owner) : TWinForm(FormLayout, Owner) {
    OnClick("btnOK", [this] { btnOKClick(); });
    Focus("edtPswd");
}

void TCheckPasswordForm::btnOKClick() {
    const TFormReply reply = CheckPasswordForm::btnOKClick(Text("edtPswd"));
    ShowReply(reply);
    if (!reply.Close) Focus("edtPswd");
}

bool AskAdminPassword(HWND Owner) {
    AssertMainThread();
    TCheckPasswordForm form(Owner);
    return form.ShowModal() == TModalResult::OK;
}
