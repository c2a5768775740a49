#include "host/WindowFrontEnd.h"

#include <QApplication>

#include "doorlock/IcDoorlockUnit.h"
#include "doorlock/OptionFormUnit.h"
#include "host/AppImages.h"
#include "host/MainFormUnit.h"

namespace {
class TWindowFrontEnd : public TFrontEnd {
public:
    TWindowFrontEnd(int& argc, char** argv) : FApplication(argc, argv) {
        QApplication::setWindowIcon(ProgramIcon());
        ShowDoorlockOptionDialog = ShowOptionForm;
    }
    ~TWindowFrontEnd() override { ShowDoorlockOptionDialog = nullptr; }

    // The main window, shown modally and freed when it has closed.
    void Run() override {
        TMainForm form;
        form.ShowModal();
    }

private:
    QApplication FApplication;
};
}  // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv) {
    return std::make_unique<TWindowFrontEnd>(argc, argv);
}
