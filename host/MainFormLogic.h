#pragma once
// What the main window does, for every front end (the Qt window, a native one): its actions with their
// captions, images and order in the menu and the tool bar, the title of the active kind, the listener it
// owns with its memo lines and port retries, the administrator password before Options, the change of the
// password and closing, and what each action opens. The front end shows what this decides, and the status
// bar as host/WindowStatus.h says. Main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/FormReply.h"
#include "host/RetryingListener.h"
#include "host/StatusSink.h"

enum class TMainAction { Exit, Option, ChangePassword, About, Test };

struct TMainActionRow {
    TMainAction Action;
    const char* Name;     // "OptionAction"
    const char* Caption;  // "选项(&O)..."
    int ImageIndex;       // in the window's image list: 0 Options, 1 the password, 2 About, 3 Exit; -1 none
    bool AsksPassword;    // the administrator password first (Exit: through closing)
};
// Every action: no shortcut keys, no enabling rule.
std::span<const TMainActionRow> MainActions();
const TMainActionRow& MainActionRow(TMainAction Action);

// An item of a menu or of the tool bar: an action, or a separator (Action empty).
struct TMainItemRow {
    const char* Name;  // the menu item's, tool button's or separator's name
    std::optional<TMainAction> Action;
};
struct TMainMenuRow {
    const char* Name;     // "FileMenu"
    const char* Caption;  // "文件(&F)"
    std::span<const TMainItemRow> Items;
};
// The main menu, left to right, each with its items in order.
std::span<const TMainMenuRow> MainMenu();
// The tool bar, left to right. Test is in the menu only.
std::span<const TMainItemRow> MainToolBar();

// What the front end does for the logic: its dialogs and boxes, over the main window.
class TMainFormFrontEnd {
public:
    virtual ~TMainFormFrontEnd() = default;
    // The window's caption and the application's title (the error box's caption).
    virtual void SetTitle(const std::string& Title) = 0;
    // The password prompt, modal (CheckPasswordForm): true when it closed with the right password.
    virtual bool AskAdminPassword() = 0;
    virtual void ShowChangePasswordForm() = 0;
    virtual void ShowAboutForm() = 0;
    // The active kind's test dialog.
    virtual void ShowTestForm() = 0;
    virtual void ShowMessage(const TFormMessage& Box) = 0;
    // Closes the window as its close button does: through FormCloseQuery.
    virtual void RequestClose() = 0;
};

class TMainFormLogic {
public:
    static constexpr std::chrono::milliseconds DefaultRetryInterval = TRetryingListener::DefaultRetryInterval;

    // Memo gets the listener's lines.
    TMainFormLogic(TStatusSink& Memo, TMainFormFrontEnd& FrontEnd,
                   std::chrono::milliseconds PortRetryInterval = DefaultRetryInterval);
    ~TMainFormLogic();
    TMainFormLogic(const TMainFormLogic&) = delete;
    TMainFormLogic& operator=(const TMainFormLogic&) = delete;

    // The date-time formats and the kind's title (SetTitle; a kind without a title leaves the designed
    // caption), then the listener's start. A listener that cannot start gives the error box to show; the
    // window works on without it and tries the port again (PortRetry), also while that box is open: the
    // front end starts its timer and shows the status before it shows the boxes.
    std::vector<TFormMessage> FormCreate();
    // Stops the listener (its error in the error box); the front end calls it while it still shows boxes. A
    // connection that outlived the stop limit still uses the device: the program then ends before anything it
    // uses is freed.
    void FormDestroy();

    // Every route that closes the window asks this first: the administrator password.
    bool FormCloseQuery();
    // The action's handler; an error it raises is shown in the error box and the window stays.
    void Execute(TMainAction Action);

    // While the listener does not serve: how often to call RetryPort. Nothing once it serves.
    std::optional<std::chrono::milliseconds> PortRetry() const;
    // Tries the port again; true once it serves (the front end stops its timer).
    bool RetryPort();

private:
    void Run(TMainAction Action);
    // Runs Step and shows the error it raises in the error box; false then.
    bool Guarded(const std::function<void()>& Step);

    TStatusSink& FMemo;
    TMainFormFrontEnd& FFrontEnd;
    const std::chrono::milliseconds FPortRetryInterval;
    std::unique_ptr<TRetryingListener> TCPServer;
};
