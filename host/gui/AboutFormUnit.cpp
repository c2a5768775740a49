#include "host/gui/AboutFormUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "host/ProcessState.h"
#include "host/gui/AppImages.h"
#include "host/gui/InterfaceKindWindow.h"

TAboutForm::TAboutForm(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("关于..."));
    setFixedSize(413, 262);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgLogo"));
    picture->setGeometry(8, 12, 132, 238);
    picture->setPixmap(AboutPicture(132, 238));

    lblAppTitle = PlaceLabel(this, "lblAppTitle", QString(), 156, 16);
    QFont titleFont = lblAppTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    lblAppTitle->setFont(titleFont);
    lblVersion = PlaceLabel(this, "lblVersion", QStringLiteral("版本 1.0.0.0"), 156, 52);
    lblCopyright = PlaceLabel(this, "lblCopyright", QStringLiteral("Copyright © 2024 keybridge"), 156, 76);
    lblCompany = PlaceLabel(this, "lblCompany", QStringLiteral("keybridge 开发组"), 156, 100);
    mmo = new QPlainTextEdit(this);
    mmo->setObjectName(QStringLiteral("mmo"));
    mmo->setGeometry(156, 128, 245, 86);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo->setEnabled(false);
    btnOK = PlaceButton(this, "btnOK", QStringLiteral("确定(&O)"), 326, 225, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    const QString title = InterfaceTitle(InterfaceKind);
    if (!title.isEmpty()) {
        setWindowTitle(QStringLiteral("关于 ") + title);
        lblAppTitle->setText(title);
        lblAppTitle->adjustSize();
    }
}

void ShowAboutForm(QWidget* Parent) {
    AssertMainThread();
    TAboutForm form(Parent);
    form.exec();
}
