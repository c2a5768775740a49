#include "host/WindowFrontEnd.h"

#include <QApplication>

#include "host/AppImages.h"
#include "host/InterfaceKindWindow.h"
#include "host/MainFormUnit.h"
#include "host/MessageDialogs.h"
#include "host/StatusReport.h"

namespace {
class TWindowFrontEnd : public TFrontEnd {
public:
    TWindowFrontEnd(int& argc, char** argv) : FApplication(argc, argv) {
        QApplication::setWindowIcon(ProgramIcon());
        LoadQtTranslations();  // without them Qt's own buttons stay English
        for (const TInterfaceKindWindow* kind : InterfaceKindWindows()) kind->Prepare();
    }

    // The main window, shown modally and freed when it has closed.
    void Run() override {
        TMainForm form;
        PrintStatusReport();  // what start-up found, on the console and (problems) in the log
        form.ShowModal();
    }

private:
    QApplication FApplication;
};
}  // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv) {
    return std::make_unique<TWindowFrontEnd>(argc, argv);
}
