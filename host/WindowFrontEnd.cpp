#include "host/WindowFrontEnd.h"

#include <QApplication>
#include <stdexcept>

namespace {
class TWindowFrontEnd : public TFrontEnd {
public:
    TWindowFrontEnd(int& argc, char** argv) : FApplication(argc, argv) {}
    void Run() override { throw std::runtime_error("The main window is not available in this build yet"); }

private:
    QApplication FApplication;
};
}  // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv) {
    return std::make_unique<TWindowFrontEnd>(argc, argv);
}
