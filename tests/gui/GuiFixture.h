#pragma once
// Desktop test fixture: the forms' home of tests/FormHome.h with the window rows of the kinds, and message
// boxes recorded instead of shown; what the window tests share to drive dialogs. One at a time, on the
// main thread.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/MessageDialogs.h"
#include "tests/app/FormHome.h"
#include "tests/integration/ServeTestSupport.h"

// Registers the program's window rows of the interface kinds and prepares them (option dialogs).
void PrepareKindWindows();

// The forms' home, with the window rows prepared and message boxes recorded instead of shown.
class TGuiHome : public TFormHome {
public:
    explicit TGuiHome(const std::string& IniText = "");

    TMessageRecorder Messages;
};

// Shows Form and presses Return and Enter in every control of it that takes the focus (edit boxes,
// pickers, combo boxes, check boxes and the buttons themselves), as an operator finishing an entry would.
void PressEnterEverywhere(QWidget& Form);

class TCheckPasswordForm;
// Types Text into the password prompt and presses OK; a refused prompt is cancelled.
std::function<void(TCheckPasswordForm&)> EnterPassword(const QString& Text);

// Answers the next modal dialog of type T from inside its event loop. A dialog that the answer leaves
// open is rejected, so a failing test never hangs; the observations are checked after the call.
template <class T>
class TDialogAnswer {
public:
    explicit TDialogAnswer(std::function<void(T&)> Answer) {
        QObject::connect(&FTimer, &QTimer::timeout, [this, Answer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<T*>(w);
                if (dialog == nullptr || !dialog->isVisible()) continue;
                FTimer.stop();
                Answer(*dialog);
                FAnswered = true;
                FLeftOpen = dialog->isVisible();
                if (FLeftOpen) dialog->reject();
                return;
            }
        });
        FTimer.start(20);
    }
    bool Answered() const { return FAnswered; }
    bool LeftOpen() const { return FLeftOpen; }

private:
    QTimer FTimer;
    bool FAnswered = false;
    bool FLeftOpen = false;
};
