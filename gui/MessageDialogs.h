#pragma once
// Every message box and error box of the desktop goes through here, so tests can record what would
// have been shown instead of showing it. Main thread only.

#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "base/FormReply.h"

class QDialog;
class QWidget;

// Puts Qt's own texts (the standard buttons' "确定", "取消", ...) in Chinese, from qtbase_zh_CN in Folder
// (Qt's translations folder unless given). False when they are not there: Qt's texts stay English and the
// program runs on. Call once the application object exists.
bool LoadQtTranslations(const QString& Folder = {});

// The application title: the error box's caption. Also becomes Qt's application name.
void SetApplicationTitle(const QString& Title);
QString ApplicationTitle();

// A modal box with one OK button, "确定" whether or not Qt's translations are there.
void ShowMessageBox(QWidget* Parent, const QString& Text, const QString& Caption, TMessageIcon Icon);
// The application's error box: the application title as caption, the error icon.
void ShowErrorBox(QWidget* Parent, const QString& Text);
// The boxes that a form's logic gives back, one after the other; an empty caption is the application
// title.
void ShowBoxes(QWidget* Parent, const std::vector<TFormMessage>& Boxes);
// A dialog's reply: its boxes, then the dialog accepted when the reply closes it.
void ShowReply(QDialog* Dialog, const TFormReply& Reply);

// Runs Handler and shows any exception it raises in the error box, worded as base/ErrorText.h words it;
// false when it raised one. Every handler started from a window goes through this, since no exception may
// cross Qt's event loop.
bool RunGuarded(QWidget* Parent, const std::function<void()>& Handler);

// While an object of this class exists, boxes are recorded here instead of being shown.
class TMessageRecorder {
public:
    struct TShown {
        QString Caption;
        QString Text;
        TMessageIcon Icon;
    };

    TMessageRecorder();
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    const QList<TShown>& Shown() const { return FShown; }
    void Clear() { FShown.clear(); }

private:
    friend void ShowMessageBox(QWidget*, const QString&, const QString&, TMessageIcon);
    QList<TShown> FShown;
    TMessageRecorder* FOuter;
};
