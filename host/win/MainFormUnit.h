#pragma once
// The main window of the native front end: the status memo with the listener's lines, the
// administrator's actions in a menu and a tool bar, and the status bar, wired to what host/MainFormLogic.h
// decides and host/WindowStatus.h says. Its logic owns the listener, which runs from the window's
// creation to its destruction. Main thread only, but for AppendStatusLine.

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/MainFormLogic.h"
#include "host/StatusSink.h"

class TMainForm : public TStatusSink, private TMainFormFrontEnd {
public:
    // Becomes MainForm, then runs FormCreate: date-time formats, titles and the listener's start. A
    // listener that cannot start is reported in the error box; the window works on without it and tries
    // the port again every PortRetryInterval until it serves.
    explicit TMainForm(std::chrono::milliseconds PortRetryInterval = TMainFormLogic::DefaultRetryInterval);
    // FormDestroy: stops the listener (its error in the error box).
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Shows the window and returns once it has closed, or the program is asked to stop.
    void ShowModal();
    // Shows it without waiting for it to close.
    void Show();
    bool Closed() const { return FClosed; }

    // Any thread: the line reaches the memo through the main thread's message loop.
    void AppendStatusLine(const std::string& Line) override;

    HWND Handle() const { return FHandle; }
    std::string Caption() const;
    // The controls by their given names: ToolBar, InfoMemo, StatusBar, and in the status bar the lines
    // ProblemLabel (every problem there is now, one line each, in red; hidden when there is none),
    // InfoLabel (what works) and LastOperationLabel (the request served last, red when it failed).
    HWND Control(std::string_view Name) const;
    // The memo's lines.
    std::vector<std::string> MemoLines() const;

    // As an operator does it: chooses the item of the main menu, or clicks the tool button, of that name.
    void ChooseMenuItem(std::string_view Name);
    void ClickToolButton(std::string_view Name);
    // A menu's captions by its name ("" for a separator); the main menu's for "MainMenu".
    std::vector<std::string> MenuCaptions(std::string_view Menu) const;
    // The tool bar's buttons, left to right: the action each runs (none for a separator) and its image.
    struct TToolButton {
        std::optional<TMainAction> Action;
        int ImageIndex;
    };
    std::vector<TToolButton> ToolButtons() const;

    // Shows the status as it is now (the window does it every second); the status bar grows to a line for
    // each problem.
    void ShowStatus();
    // Whether the window tries its port again, and the try itself (the window's timer's).
    bool RetryingPort() const { return FRetrying; }
    void RetryPort();

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
    LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
    void CreateControls();
    void FormCreate();
    void Layout();
    void Append(const std::string& Line);
    void FormCloseQuery();

    void SetTitle(const std::string& Title) override;
    bool AskAdminPassword() override;
    void ShowChangePasswordForm() override;
    void ShowAboutForm() override;
    void ShowTestForm() override;
    void ShowMessage(const TFormMessage& Box) override;
    void RequestClose() override;

    HWND FHandle = nullptr;
    HWND FToolBar = nullptr;
    HWND FMemo = nullptr;
    HWND FStatusBar = nullptr;
    HWND FProblemLabel = nullptr;
    HWND FInfoLabel = nullptr;
    HWND FLastOperationLabel = nullptr;
    HIMAGELIST FImages = nullptr;
    HICON FBigIcon = nullptr;
    HICON FSmallIcon = nullptr;
    // For the lines posted by other threads: gone with the window, so that a late line finds no window.
    std::shared_ptr<TMainForm*> FAlive;
    TMainFormLogic FLogic;
    bool FClosed = false;
    bool FRetrying = false;
};

// The main window while it exists; the owner of the password dialogs.
extern TMainForm* MainForm;
