#include "app/win/WindowFrontEnd.h"

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/Os.h"
#include "base/ThreadRules.h"
#include "host/StatusReport.h"
#include "host/win/InterfaceKindWindow.h"
#include "host/win/MainFormUnit.h"
#include "win/MessageBoxes.h"
#include "win/WinApplication.h"

namespace {

// While it lives, a stop request (the console's Ctrl+C or close, the system's shutdown) ends every message
// loop of the main thread, dialogs included, so the window closes as on Exit, but without the password:
// the system stops the program, not a person. The listener then stops as the window goes, finishing the
// requests under way. Its thread only waits for the request; needs Os::BlockStopSignals.
class TStopRequestWatcher {
public:
    TStopRequestWatcher()
        : FThread([this] {
              if (FStop.Wait()) TWinApplication::Quit();
          }) {}
    ~TStopRequestWatcher() {
        FStop.Cancel();
        FThread.join();
    }
    TStopRequestWatcher(const TStopRequestWatcher&) = delete;
    TStopRequestWatcher& operator=(const TStopRequestWatcher&) = delete;

private:
    Os::TStopWait FStop;  // the watcher's thread waits, the main thread cancels
    std::thread FThread;
};

class TWindowFrontEnd : public TFrontEnd {
public:
    TWindowFrontEnd() {
        LeaveOwnConsole();
        for (const TInterfaceKindWindow* kind : InterfaceKindWindows()) kind->Prepare();
    }

    // The main window, shown modally and freed when it has closed.
    void Run() override {
        AssertMainThread();
        TMainForm form;
        PrintStatusReport();  // what start-up found, on the console and (problems) in the log
        const TStopRequestWatcher stopRequests;
        form.ShowModal();
    }

private:
    TWinApplication FApplication;
};

}  // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int&, char**) {
    AssertMainThread();
    return std::make_unique<TWindowFrontEnd>();
}

void ShowStartError(const std::string& Error, std::string_view Title) {
    AssertMainThread();
    if (ApplicationTitle().empty()) SetApplicationTitle(std::string(Title));
    ShowErrorBox(nullptr, Error);
}
