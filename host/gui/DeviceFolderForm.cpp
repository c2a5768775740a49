#include "host/gui/DeviceFolderForm.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"

TDeviceFolderForm::TDeviceFolderForm(const TDeviceFolderDialog& Dialog) : FDialog(Dialog) {
    setObjectName(QStringLiteral("DeviceFolderForm"));
    setWindowTitle(QString::fromUtf8(FDialog.Caption));
    setFixedSize(439, 120);
    UseDialogFont(this);

    // Created in tab order.
    FolderEdt = PlaceEdit(this, "FolderEdt", 97, 24, 241, 21);
    BrowseBtn = PlaceButton(this, "BrowseBtn", QStringLiteral("浏览..."), 346, 23, 75, 23);
    OKBtn = PlaceButton(this, "OKBtn", QStringLiteral("确定"), 121, 78, 73, 23);
    CancelBtn = PlaceButton(this, "CancelBtn", QStringLiteral("取消"), 258, 78, 73, 23);
    Label1 = PlaceLabel(this, "Label1", QStringLiteral("状态文件夹："), 17, 28);
    UseEnterButton(this, DeviceFolderForm::EnterButton);

    OnClick(BrowseBtn, this, [this] { BrowseBtnClick(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

    FolderEdt->setText(QString::fromStdString(DeviceFolderForm::FormCreate(FDialog)));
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
    ShowReply(this, DeviceFolderForm::OKBtnClick(FDialog, FolderEdt->text().toStdString()));
}

void TDeviceFolderForm::CancelBtnClick() {
    reject();
}

void ShowDeviceFolderForm(const TDeviceFolderDialog& Dialog) {
    AssertMainThread();
    TDeviceFolderForm form(Dialog);
    form.exec();
}
