#pragma once
// The main window: the status memo with the listener's lines, and the administrator's actions in a menu
// and a tool bar, wired to what host/MainFormLogic.h decides. Its logic owns the listener, which runs
// from the window's creation to its destruction. Main thread only.

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "host/MainFormLogic.h"
#include "host/StatusSink.h"

class QAction;
class QCloseEvent;
class QEventLoop;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class QToolBar;
class TElidedLabel;

class TMainForm : public QMainWindow, public TStatusSink, private TMainFormFrontEnd {
    Q_OBJECT
public:
    // Becomes MainForm, then runs FormCreate: date-time formats, titles and the listener's start. A
    // listener that cannot start is reported in the error box; the window works on without it and tries
    // the port again every PortRetryInterval until it serves.
    explicit TMainForm(std::chrono::milliseconds PortRetryInterval = TMainFormLogic::DefaultRetryInterval);
    // FormDestroy: stops the listener (its error in the error box).
    ~TMainForm() override;

    // Shows the window and returns once it has closed.
    void ShowModal();

    void AppendStatusLine(const std::string& Line) override;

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
    // In the status bar, each text cut to its width: every problem there is now, one line each (in red;
    // empty when there is none), and below them what works, beside the request served last (red when it
    // failed).
    TElidedLabel* ProblemLabel;
    TElidedLabel* InfoLabel;
    TElidedLabel* LastOperationLabel;

protected:
    // FormCloseQuery: every route that closes the window asks the administrator password first.
    void closeEvent(QCloseEvent* Event) override;

private:
    void FormCreate();
    // Shows the status as it is now; the status bar grows to a line for each problem.
    void ShowStatus();
    void RetryPort();

    void SetTitle(const std::string& Title) override;
    bool AskAdminPassword() override;
    void ShowChangePasswordForm() override;
    void ShowAboutForm() override;
    void ShowTestForm() override;
    void ShowMessage(const TFormMessage& Box) override;
    void RequestClose() override;

    TMainFormLogic FLogic;
    QEventLoop* FModalLoop = nullptr;
    QTimer* FStatusTimer;
    QTimer* FRetryTimer;
};

// The main window while it exists; the owner of the password dialogs.
extern TMainForm* MainForm;
