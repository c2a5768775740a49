#include "host/gui/DeviceFolderForm.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"
#include "host/FolderDevice.h"

TDeviceFolderForm::TDeviceFolderForm(const QString& Caption, std::string Section)
    : FSection(std::move(Section)) {
    setObjectName(QStringLiteral("DeviceFolderForm"));
    setWindowTitle(Caption);
    setFixedSize(439, 120);
    UseDialogFont(this);

    // Created in tab order.
    FolderEdt = PlaceEdit(this, "FolderEdt", 97, 24, 241, 21);
    BrowseBtn = PlaceButton(this, "BrowseBtn", QStringLiteral("浏览..."), 346, 23, 75, 23);
    OKBtn = PlaceButton(this, "OKBtn", QStringLiteral("确定"), 121, 78, 73, 23);
    OKBtn->setDefault(true);
    CancelBtn = PlaceButton(this, "CancelBtn", QStringLiteral("取消"), 258, 78, 73, 23);
    Label1 = PlaceLabel(this, "Label1", QStringLiteral("状态文件夹："), 17, 28);

    OnClick(BrowseBtn, this, [this] { BrowseBtnClick(); });
    OnClick(OKBtn, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

    FolderEdt->setText(QString::fromStdString(DeviceFolderSetting(FSection)));
    FolderEdt->setFocus();
}

void TDeviceFolderForm::BrowseBtnClick() {
    QFileDialog dialog(this, QStringLiteral("选择状态文件夹"), FolderEdt->text());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        FolderEdt->setText(QDir::toNativeSeparators(dialog.selectedFiles().first()));
    }
}

void TDeviceFolderForm::OKBtnClick() {
    SetDeviceFolderSetting(FSection, FolderEdt->text().toStdString());
    ShowMessageBox(this, QStringLiteral("请重新启动程序,以启用设置的参数！"), QStringLiteral("提示"),
                   TMessageIcon::Information);
    accept();
}

void TDeviceFolderForm::CancelBtnClick() {
    reject();
}

void ShowDeviceFolderForm(const QString& Caption, const std::string& Section) {
    AssertMainThread();
    TDeviceFolderForm form(Caption, Section);
    form.exec();
}
