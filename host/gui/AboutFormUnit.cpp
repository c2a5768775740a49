#include "host/gui/AboutFormUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "host/AboutFormLogic.h"
#include "host/gui/AppImages.h"

TAboutForm::TAboutForm(QWidget* Parent) : QDialog(Parent) {
    const AboutForm::TTexts texts = AboutForm::FormCreate();
    const auto text = [](const std::string& Text) { return QString::fromStdString(Text); };
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(text(texts.Caption));
    setFixedSize(413, 262);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgLogo"));
    picture->setGeometry(8, 12, 132, 238);
    picture->setPixmap(AboutPicture(132, 238));

    lblAppTitle = PlaceLabel(this, "lblAppTitle", text(texts.lblAppTitle), 156, 16);
    QFont titleFont = lblAppTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    lblAppTitle->setFont(titleFont);
    lblAppTitle->adjustSize();
    lblVersion = PlaceLabel(this, "lblVersion", text(texts.lblVersion), 156, 52);
    lblCopyright = PlaceLabel(this, "lblCopyright", text(texts.lblCopyright), 156, 76);
    lblCompany = PlaceLabel(this, "lblCompany", text(texts.lblCompany), 156, 100);
    mmo = new QPlainTextEdit(this);
    mmo->setObjectName(QStringLiteral("mmo"));
    mmo->setGeometry(156, 128, 245, 86);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo->setEnabled(false);
    btnOK = PlaceButton(this, "btnOK", QStringLiteral("确定(&O)"), 326, 225, 75, 25);
    UseEnterButton(this, AboutForm::EnterButton);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void ShowAboutForm(QWidget* Parent) {
    AssertMainThread();
    TAboutForm form(Parent);
    form.exec();
}
