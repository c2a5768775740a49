#include "host/gui/ChangePasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"
#include "host/PasswordFormLogic.h"
#include "host/gui/AppImages.h"

TChangePasswordForm::TChangePasswordForm(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("ChangePasswordForm"));
    setWindowTitle(QStringLiteral("更改管理员密码"));
    setFixedSize(346, 163);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgLock"));
    picture->setPixmap(PadlockPicture(48));
    picture->setGeometry(20, 24, 48, 48);
    PlaceLabel(this, "lblPswd", QStringLiteral("新密码："), 84, 30);
    PlaceLabel(this, "lblConfirmPswd", QStringLiteral("新密码确认："), 84, 68);
    edtPswd = PlaceEdit(this, "edtPswd", 174, 26, 154, 21);
    edtConfirmPswd = PlaceEdit(this, "edtConfirmPswd", 174, 64, 154, 21);
    MaskPassword(edtPswd);
    MaskPassword(edtConfirmPswd);
    btnOK = PlaceButton(this, "btnOK", QStringLiteral("确定"), 164, 118, 75, 25);
    btnCancel = PlaceButton(this, "btnCancel", QStringLiteral("取消"), 253, 118, 75, 25);
    UseEnterButton(this, ChangePasswordForm::EnterButton);
    setTabOrder(edtPswd, edtConfirmPswd);
    setTabOrder(edtConfirmPswd, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtPswd->setFocus();
}

void TChangePasswordForm::btnOKClick() {
    ShowReply(this, ChangePasswordForm::btnOKClick(edtPswd->text().toStdString(),
                                                   edtConfirmPswd->text().toStdString()));
}

void ShowChangePasswordForm(QWidget* Parent) {
    AssertMainThread();
    TChangePasswordForm form(Parent);
    form.exec();
}
