#include "host/gui/CheckPasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"
#include "host/PasswordFormLogic.h"
#include "host/gui/AppImages.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("CheckPasswordForm"));
    setWindowTitle(QStringLiteral("请输入管理员密码"));
    setFixedSize(306, 140);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgLock"));
    picture->setPixmap(PadlockPicture(48));
    picture->setGeometry(20, 22, 48, 48);
    PlaceLabel(this, "lblPswd", QStringLiteral("密码："), 84, 39);
    edtPswd = PlaceEdit(this, "edtPswd", 132, 35, 152, 21);
    MaskPassword(edtPswd);
    btnOK = PlaceButton(this, "btnOK", QStringLiteral("确定"), 122, 96, 75, 25);
    btnCancel = PlaceButton(this, "btnCancel", QStringLiteral("取消"), 209, 96, 75, 25);
    UseEnterButton(this, CheckPasswordForm::EnterButton);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtPswd->setFocus();
}

void TCheckPasswordForm::btnOKClick() {
    const TFormReply reply = CheckPasswordForm::btnOKClick(edtPswd->text().toStdString());
    ShowReply(this, reply);
    if (!reply.Close) edtPswd->setFocus();
}

bool AskAdminPassword(QWidget* Parent) {
    AssertMainThread();
    TCheckPasswordForm form(Parent);
    return form.exec() == QDialog::Accepted;
}
