#pragma once
// The main window: the status memo with the listener's lines, and the administrator's actions in a menu
// and a tool bar. It owns the listener, which runs from the window's creation to its destruction.
// Main thread only.

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

#include "host/StatusSink.h"

class QAction;
class QCloseEvent;
class QEventLoop;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class QToolBar;
class TListener;

class TMainForm : public QMainWindow, public TStatusSink {
    Q_OBJECT
public:
    // Becomes MainForm, then runs FormCreate: date-time formats, titles and the listener's start. A
    // listener that cannot start is reported in the error box; the window works on without it.
    TMainForm();
    // FormDestroy: stops the listener (its error in the error box).
    ~TMainForm() override;

    // Shows the window and returns once it has closed.
    void ShowModal();

    void AppendStatusLine(const std::string& Line) override;

    void OptionActionExecute();
    void TestActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void ExitActionExecute();

    QAction* ExitAction;
    QAction* OptionAction;
    QAction* ChangePasswordAction;
    QAction* AboutAction;
    QAction* TestAction;
    QMenu* FileMenu;
    QMenu* ToolMenu;
    QMenu* HelpMenu;
    QToolBar* ToolBar;
    QPlainTextEdit* InfoMemo;
    QStatusBar* StatusBar;
    // In the status bar: every problem there is now, one line each, empty when there is none.
    QLabel* ProblemLabel;

protected:
    // FormCloseQuery: every route that closes the window asks the administrator password first.
    void closeEvent(QCloseEvent* Event) override;

private:
    void FormCreate();
    void FormDestroy();
    // Shows the problems as they are now; the status bar grows to a line for each.
    void ShowProblems();

    std::unique_ptr<TListener> TCPServer;
    QEventLoop* FModalLoop = nullptr;
    QTimer* FProblemTimer;
};

// The main window while it exists; the owner of the password dialogs.
extern TMainForm* MainForm;
