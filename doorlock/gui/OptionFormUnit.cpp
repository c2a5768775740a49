#include "doorlock/gui/OptionFormUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"

TOptionForm::TOptionForm() {
    setObjectName(QStringLiteral("OptionForm"));
    setWindowTitle(QStringLiteral("澄石门锁QX-50接口配置"));
    setFixedSize(439, 208);
    UseDialogFont(this);

    // Created in tab order.
    PortNameCmb = new QComboBox(this);
    PortNameCmb->setObjectName(QStringLiteral("PortNameCmb"));
    PortNameCmb->setGeometry(120, 48, 137, 21);
    PortNameCmb->addItems({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"});
    OKBtn = PlaceButton(this, "OKBtn", QStringLiteral("确定"), 121, 163, 73, 23);
    OKBtn->setDefault(true);
    CancelBtn = PlaceButton(this, "CancelBtn", QStringLiteral("取消"), 258, 163, 73, 23);
    DoorlockTypeCmb = new QComboBox(this);
    DoorlockTypeCmb->setObjectName(QStringLiteral("DoorlockTypeCmb"));
    DoorlockTypeCmb->setGeometry(120, 16, 137, 21);
    DoorlockTypeCmb->setEditable(true);
    DoorlockTypeCmb->setInsertPolicy(QComboBox::NoInsert);
    DoorlockTypeCmb->addItem(QStringLiteral("QX-50"));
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

    OnClick(OKBtn, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

    PortNameCmb->setCurrentIndex(
        PortNameCmb->findText(QString::fromStdString(Option->PortName), Qt::MatchFixedString));
    DoorlockTypeCmb->setCurrentText(QString::fromStdString(Option->DoorlockType));
    AppPathEdt->setText(QString::fromStdString(Option->AppPath));
    PortNameCmb->setFocus();
}

void TOptionForm::OKBtnClick() {
    Option->PortName = PortNameCmb->currentText().toStdString();
    Option->DoorlockType = DoorlockTypeCmb->currentText().toStdString();
    Option->AppPath = AppPathEdt->text().toStdString();
    Option->Save();
    ShowMessageBox(this, QStringLiteral("请重新启动程序,以启用设置的参数！"), QStringLiteral("提示"),
                   TMessageIcon::Information);
    accept();
}

void TOptionForm::CancelBtnClick() {
    reject();
}

void ShowOptionForm() {
    AssertMainThread();
    TOptionForm form;
    form.exec();
}
