#include "app/gui/WindowFrontEnd.h"

#include <QApplication>
#include <QMetaObject>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/Os.h"
#include "base/ThreadRules.h"
#include "gui/MessageDialogs.h"
#include "gui/WindowApplication.h"
#include "host/StatusReport.h"
#include "host/gui/AppImages.h"
#include "host/gui/InterfaceKindWindow.h"
#include "host/gui/MainFormUnit.h"

namespace {

// While it lives, a stop signal ends every event loop of the main thread, dialogs included, so the window
// closes as on Exit, but without the password: the system stops the program, not a person. The listener
// then stops as the window goes, finishing the requests under way. Its thread only waits for the signal;
// needs the stop signals blocked (Os::BlockStopSignals) in every thread.
class TStopSignalWatcher {
public:
    TStopSignalWatcher()
        : FThread([this] {
              if (FStop.Wait())
                  QMetaObject::invokeMethod(
                      QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
          }) {}
    ~TStopSignalWatcher() {
        FStop.Cancel();
        FThread.join();
    }
    TStopSignalWatcher(const TStopSignalWatcher&) = delete;
    TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

private:
    Os::TStopWait FStop;  // the watcher's thread waits, the main thread cancels
    std::thread FThread;
};

class TWindowFrontEnd : public TFrontEnd {
public:
    TWindowFrontEnd(int& argc, char** argv)
        : FApplication(MakeApplication(
              argc, argv, "keybridge",
              "不用窗口运行: keybridge --headless [--home DIR]，状态行输出到标准输出，Ctrl+C 停止")) {
        QApplication::setWindowIcon(ProgramIcon());
        LoadQtTranslations();  // without them Qt's own buttons stay English
        for (const TInterfaceKindWindow* kind : InterfaceKindWindows()) kind->Prepare();
    }

    // The main window, shown modally and freed when it has closed.
    void Run() override {
        AssertMainThread();
        TMainForm form;
        PrintStatusReport();  // what start-up found, on the console and (problems) in the log
        TStopSignalWatcher stopSignals;
        form.ShowModal();
    }

private:
    std::unique_ptr<QApplication> FApplication;
};
}  // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv) {
    AssertMainThread();
    return std::make_unique<TWindowFrontEnd>(argc, argv);
}

void ShowStartError(const std::string& Error, std::string_view Title) {
    AssertMainThread();
    // A box nobody sees could never be closed; the console already has the error.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform &&
        (std::string_view(platform).starts_with("offscreen") || std::string_view(platform) == "minimal"))
        return;
    if (ApplicationTitle().isEmpty())
        SetApplicationTitle(QString::fromUtf8(Title.data(), static_cast<qsizetype>(Title.size())));
    ShowErrorBox(nullptr, QString::fromStdString(Error));
}
