#include "host/PasswordFormLogic.h"

#include "base/StrUtils.h"
#include "base/ThreadRules.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"

namespace {
const std::string Hint = "提示";
}  // namespace

TFormReply CheckPasswordForm::btnOKClick(const std::string& Password) {
    AssertMainThread();
    TFormReply reply;
    if (RunCaught(reply.Boxes, [&] { reply.Close = SysOption->VerifyPassword(Trim(Password)); }) &&
        !reply.Close)
        reply.Boxes.push_back({"密码错误 ！", Hint, TMessageIcon::Error});
    return reply;
}

TFormReply ChangePasswordForm::btnOKClick(const std::string& Password, const std::string& Confirmation) {
    AssertMainThread();
    TFormReply reply;
    const std::string password = Trim(Password);
    if (password != Trim(Confirmation)) {
        reply.Boxes.push_back({"您两次输入的密码不一致，请重新输入！", Hint, TMessageIcon::Error});
        return reply;
    }
    reply.Close = RunCaught(reply.Boxes, [&] {
        SysOption->SetPassword(password);
        SysOption->Save();
    });
    if (reply.Close) reply.Boxes.push_back({"管理员密码更改成功！", Hint, TMessageIcon::Information});
    return reply;
}
