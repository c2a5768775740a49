#include "host/win/ChangePasswordFormUnit.h"

#include "base/ThreadRules.h"
#include "host/PasswordFormLogic.h"
#include "host/win/AppImages.h"

namespace {
const TControl Controls[] = {
    {"edtPswd", TControlKind::PasswordEdit, "", 174, 26, 154, 21},
    {"edtConfirmPswd", TControlKind::PasswordEdit, "", 174, 64, 154, 21},
    {"btnOK", TControlKind::Button, "确定", 164, 118, 75, 25},
    {"btnCancel", TControlKind::Button, "取消", 253, 118, 75, 25},
    {"imgLock", TControlKind::Icon, PadlockPictureName, 20, 24, 48, 48},
    {"lblPswd", TControlKind::Label, "新密码：", 84, 30, 84, 13},
    {"lblConfirmPswd", TControlKind::Label, "新密码确认：", 84, 68, 84, 13},
};
const TFormLayout FormLayout = {"ChangePasswordForm",
                                "更改管理员密码",
                                346,
                                163,
                                TFormPosition::OwnerCentre,
                                Controls,
                                ChangePasswordForm::EnterButton,
                                "btnCancel"};
}  // namespace

TChangePasswordForm::TChangePasswordForm(HWND Owner) : TWinForm(FormLayout, Owner) {
    OnClick("btnOK", [this] { btnOKClick(); });
    Focus("edtPswd");
}

void TChangePasswordForm::btnOKClick() {
    ShowReply(ChangePasswordForm::btnOKClick(Text("edtPswd"), Text("edtConfirmPswd")));
}

void ShowChangePasswordForm(HWND Owner) {
    AssertMainThread();
    TChangePasswordForm form(Owner);
    form.ShowModal();
}
