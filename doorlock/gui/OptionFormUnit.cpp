#include "doorlock/gui/OptionFormUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "doorlock/OptionFormLogic.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"

TOptionForm::TOptionForm() {
    setObjectName(QStringLiteral("OptionForm"));
    setWindowTitle(QStringLiteral("澄石门锁QX-50接口配置"));
    setFixedSize(439, 208);
    UseDialogFont(this);

    // Created in tab order.
    PortNameCmb = new QComboBox(this);
    PortNameCmb->setObjectName(QStringLiteral("PortNameCmb"));
    PortNameCmb->setGeometry(120, 48, 137, 21);
    for (const char* name : OptionForm::PortNames) PortNameCmb->addItem(QString::fromUtf8(name));
    OKBtn = PlaceButton(this, "OKBtn", QStringLiteral("确定"), 121, 163, 73, 23);
    CancelBtn = PlaceButton(this, "CancelBtn", QStringLiteral("取消"), 258, 163, 73, 23);
    DoorlockTypeCmb = new QComboBox(this);
    DoorlockTypeCmb->setObjectName(QStringLiteral("DoorlockTypeCmb"));
    DoorlockTypeCmb->setGeometry(120, 16, 137, 21);
    DoorlockTypeCmb->setEditable(true);
    DoorlockTypeCmb->setInsertPolicy(QComboBox::NoInsert);
    for (const char* type : OptionForm::DoorlockTypes) DoorlockTypeCmb->addItem(QString::fromUtf8(type));
    AppPathEdt = PlaceEdit(this, "AppPathEdt", 121, 88, 305, 21);
    setTabOrder(PortNameCmb, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, DoorlockTypeCmb);
    setTabOrder(DoorlockTypeCmb, AppPathEdt);

    Label1 = PlaceLabel(this, "Label1", QStringLiteral("门锁类型："), 48, 19);
    Label1->setFixedSize(65, 13);
    Label2 = PlaceLabel(this, "Label2", QStringLiteral("端    口："), 60, 52);
    Label4 = PlaceLabel(this, "Label4", QStringLiteral("门锁软件路径："), 17, 94);
    Label5 =
        PlaceLabel(this, "Label5", QStringLiteral("例：C:\\Program Files\\Lockdesk\\Lockdesk"), 121, 120);

    UseEnterButton(this, OptionForm::EnterButton);

    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

    const OptionForm::TFields fields = OptionForm::FormCreate();
    PortNameCmb->setCurrentIndex(fields.PortIndex);
    DoorlockTypeCmb->setCurrentText(QString::fromStdString(fields.DoorlockType));
    AppPathEdt->setText(QString::fromStdString(fields.AppPath));
    PortNameCmb->setFocus();
}

void TOptionForm::OKBtnClick() {
    ShowReply(this, OptionForm::OKBtnClick({PortNameCmb->currentIndex(),
                                            DoorlockTypeCmb->currentText().toStdString(),
                                            AppPathEdt->text().toStdString()}));
}

void TOptionForm::CancelBtnClick() {
    reject();
}

void ShowOptionForm() {
    AssertMainThread();
    TOptionForm form;
    form.exec();
}
