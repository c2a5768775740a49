#include "gui/MessageDialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <exception>

#include "base/ErrorText.h"
#include "base/ThreadRules.h"

namespace {
QString Title;
TMessageRecorder* Recorder = nullptr;

QMessageBox::Icon BoxIcon(TMessageIcon Icon) {
    switch (Icon) {
        case TMessageIcon::Information:
            return QMessageBox::Information;
        case TMessageIcon::Error:
            return QMessageBox::Critical;
        case TMessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

bool LoadQtTranslations(const QString& Folder) {
    const QString folder = Folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : Folder;
    auto* translator = new QTranslator(QCoreApplication::instance());  // lives as long as the application
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void SetApplicationTitle(const QString& NewTitle) {
    Title = NewTitle;
    QCoreApplication::setApplicationName(NewTitle);
}

QString ApplicationTitle() {
    return Title;
}

void ShowMessageBox(QWidget* Parent, const QString& Text, const QString& Caption, TMessageIcon Icon) {
    AssertMainThread();
    if (Recorder != nullptr) {
        Recorder->FShown.append({Caption, Text, Icon});
        return;
    }
    QMessageBox box(BoxIcon(Icon), Caption, Text, QMessageBox::Ok, Parent);
    // In Chinese also where Qt's translations are missing (LoadQtTranslations).
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void ShowErrorBox(QWidget* Parent, const QString& Text) {
    AssertMainThread();
    ShowMessageBox(Parent, Text, Title, TMessageIcon::Error);
}

void ShowBoxes(QWidget* Parent, const std::vector<TFormMessage>& Boxes) {
    for (const TFormMessage& box : Boxes)
        ShowMessageBox(Parent, QString::fromStdString(box.Text),
                       box.Caption.empty() ? Title : QString::fromStdString(box.Caption), box.Icon);
}

void ShowReply(QDialog* Dialog, const TFormReply& Reply) {
    ShowBoxes(Dialog, Reply.Boxes);
    if (Reply.Close) Dialog->accept();
}

bool RunGuarded(QWidget* Parent, const std::function<void()>& Handler) {
    AssertMainThread();
    try {
        Handler();
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(Parent, QString::fromStdString(ErrorText(e)));
    } catch (...) {
        ShowErrorBox(Parent, QStringLiteral("未知错误"));
    }
    return false;
}

TMessageRecorder::TMessageRecorder() : FOuter(Recorder) {
    Recorder = this;
}

TMessageRecorder::~TMessageRecorder() {
    Recorder = FOuter;
}
