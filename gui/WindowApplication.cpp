#include "gui/WindowApplication.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "base/ThreadRules.h"

namespace {

struct TStartMessage {
    QtMsgType Type;
    std::string Category;
    QString Text;
};

// While the application is being made: what the program says without a display, and Qt's messages.
struct TStart {
    std::string Program;
    std::string Hint;
    std::vector<TStartMessage> Held;
};
TStart* Start = nullptr;

// Qt gives up on the platform with a fatal message, after warnings that say why: say it our way and end.
void HoldStartMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (Type != QtFatalMsg) {
        Start->Held.push_back({Type, Context.category ? Context.category : "", Text});
        return;
    }
    // The warnings say why (no display at that address); the fatal text only that the platform failed.
    QString said;
    for (const TStartMessage& message : Start->Held)
        said += (said.isEmpty() ? QString() : QStringLiteral("；")) + message.Text.trimmed();
    if (said.isEmpty()) said = Text.section(QLatin1Char('\n'), 0, 0).trimmed();
    std::fflush(stdout);
    std::cerr << Start->Program << ": 没有可用的显示，无法打开窗口（Qt: " << said.toStdString() << "）。"
              << Start->Hint << std::endl;
    std::_Exit(2);
}

}  // namespace

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, const std::string& Program,
                                              const std::string& Hint) {
    AssertMainThread();
    TStart start{Program, Hint, {}};
    Start = &start;
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    Start = nullptr;
    for (const TStartMessage& message : start.Held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.Category.c_str());
        if (previous != nullptr)
            previous(message.Type, context, message.Text);
        else
            std::cerr << message.Text.toStdString() << std::endl;
    }
    return application;
}
