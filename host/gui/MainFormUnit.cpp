#include "host/gui/MainFormUnit.h"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <iostream>

#include "base/DateTime.h"
#include "base/ThreadRules.h"
#include "gui/ElidedLabel.h"
#include "gui/MessageDialogs.h"
#include "host/Listener.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
#include "host/WindowStatus.h"
#include "host/gui/AboutFormUnit.h"
#include "host/gui/AppImages.h"
#include "host/gui/ChangePasswordFormUnit.h"
#include "host/gui/CheckPasswordFormUnit.h"
#include "host/gui/InterfaceKindWindow.h"

TMainForm* MainForm = nullptr;

namespace {
const int ClientWidth = 857;
const int ClientHeight = 442;  // below the menu bar
const int StatusBarHeight = 21;
// How often the status bar looks at the status again: problems that can resolve come and go meanwhile.
const int StatusRefreshMs = 1000;
// What the log says when it works again (after it could not be written).
const std::string LogWorksAgain = "又可以写入了";

QString ToQt(const std::string& Text) {
    return QString::fromStdString(Text);
}

// A status line's label, in a row of the status bar.
TElidedLabel* StatusLine(QWidget* Parent, QBoxLayout* Row, const char* Name, TElidedLabel::TWidth Width) {
    auto* label = new TElidedLabel(Parent, Width);
    label->setObjectName(QString::fromLatin1(Name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(2, 1, 2, 1);
    Row->addWidget(label, Width == TElidedLabel::WhatIsLeft ? 1 : 0);
    return label;
}
}  // namespace

TMainForm::TMainForm(std::chrono::milliseconds PortRetryInterval) : FPortRetryInterval(PortRetryInterval) {
    AssertMainThread();
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("岚帆tavo公安接口"));
    setWindowIcon(ProgramIcon());
    setContextMenuPolicy(Qt::NoContextMenu);  // the tool bar cannot be hidden

    auto action = [this](const char* name, const QString& caption, void (TMainForm::*handler)()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this,
                [this, handler] { RunGuarded(this, [this, handler] { (this->*handler)(); }); });
        return a;
    };
    ExitAction = action("ExitAction", QStringLiteral("退出(&X)"), &TMainForm::ExitActionExecute);
    ExitAction->setIcon(ActionImage(TActionImage::Exit));
    OptionAction = action("OptionAction", QStringLiteral("选项(&O)..."), &TMainForm::OptionActionExecute);
    OptionAction->setIcon(ActionImage(TActionImage::Options));
    ChangePasswordAction = action("ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"),
                                  &TMainForm::ChangePasswordActionExecute);
    ChangePasswordAction->setIcon(ActionImage(TActionImage::ChangePassword));
    AboutAction = action("AboutAction", QStringLiteral("关于(&A)..."), &TMainForm::AboutActionExecute);
    AboutAction->setIcon(ActionImage(TActionImage::About));
    TestAction = action("TestAction", QStringLiteral("测试(&T)"), &TMainForm::TestActionExecute);

    FileMenu = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    FileMenu->addAction(ExitAction);
    ToolMenu = menuBar()->addMenu(QStringLiteral("工具(&T)"));
    ToolMenu->setObjectName(QStringLiteral("ToolMenu"));
    ToolMenu->addAction(OptionAction);
    ToolMenu->addAction(TestAction);
    ToolMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    ToolMenu->addAction(ChangePasswordAction);
    HelpMenu = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    HelpMenu->addAction(AboutAction);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setFixedHeight(25);
    ToolBar->setIconSize(QSize(16, 16));
    addToolBar(ToolBar);
    auto button = [this](QAction* a, const char* name) {
        ToolBar->addAction(a);
        ToolBar->widgetForAction(a)->setObjectName(QString::fromLatin1(name));
    };
    button(OptionAction, "OptionButton");
    button(ChangePasswordAction, "ChangePasswordButton");
    ToolBar->addSeparator()->setObjectName(QStringLiteral("ToolButton1"));
    button(AboutAction, "HelpButton");
    ToolBar->addSeparator()->setObjectName(QStringLiteral("ToolButton2"));
    button(ExitAction, "ExitButton");

    InfoMemo = new QPlainTextEdit(this);
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCentralWidget(InfoMemo);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(StatusBarHeight);
    StatusBar->setSizeGripEnabled(false);
    auto* column = new QWidget(StatusBar);
    auto* lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    ProblemLabel = StatusLine(column, lines, "ProblemLabel", TElidedLabel::WhatIsLeft);
    ProblemLabel->ShowAsProblem(true);
    ProblemLabel->hide();
    auto* working = new QHBoxLayout;
    working->setSpacing(12);
    lines->addLayout(working);
    // The last request is shown whole, what works in the room left.
    InfoLabel = StatusLine(column, working, "InfoLabel", TElidedLabel::WhatIsLeft);
    LastOperationLabel = StatusLine(column, working, "LastOperationLabel", TElidedLabel::WholeText);
    LastOperationLabel->hide();
    StatusBar->addWidget(column, 1);
    setStatusBar(StatusBar);

    // A log that cannot be written is said on the console and in the status bar (from any thread),
    // until the log works again.
    SetLogTroubleSink([](const std::string& Message) {
        std::cerr << "keybridge: " << Message << std::endl;
        SetLiveProblem("log", Message.find(LogWorksAgain) != std::string::npos ? std::string() : Message);
    });
    FStatusTimer = new QTimer(this);
    connect(FStatusTimer, &QTimer::timeout, this, &TMainForm::ShowStatus);
    FStatusTimer->start(StatusRefreshMs);
    FRetryTimer = new QTimer(this);
    connect(FRetryTimer, &QTimer::timeout, this, &TMainForm::RetryPort);

    resize(ClientWidth, menuBar()->sizeHint().height() + ClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
    ShowStatus();
}

TMainForm::~TMainForm() {
    AssertMainThread();
    SetLogTroubleSink(nullptr);
    SetLiveProblem("log", {});
    FormDestroy();
    MainForm = nullptr;
}

void TMainForm::FormCreate() {
    SetProcessDateTimeFormats();
    const QString title = InterfaceTitle(InterfaceKind);
    if (!title.isEmpty()) {
        SetApplicationTitle(title);
        setWindowTitle(title);
    }
    std::exception_ptr failure;
    try {
        const TInterfaceKind* kind = FindInterfaceKind(InterfaceKind);
        if (kind == nullptr)
            throw std::runtime_error("接口类型 " + std::to_string(InterfaceKind) + " 没有监听服务器");
        TCPServer =
            std::make_unique<TRetryingListener>(*this, ListenerSettingsFor(*kind), FPortRetryInterval);
        TCPServer->StartServer();
    } catch (...) {
        failure = std::current_exception();
    }
    // Tries again while the error box is open, too.
    if (TCPServer && !TCPServer->Serving()) FRetryTimer->start(int(TCPServer->RetryInterval().count()));
    if (failure) {
        ShowStatus();
        RunGuarded(this, [failure] { std::rethrow_exception(failure); });
    }
}

void TMainForm::FormDestroy() {
    // A connection that outlived the stop limit (shown in the error box) still uses the device: the
    // program ends before anything it uses is freed.
    if (TCPServer && !RunGuarded(nullptr, [this] { TCPServer->StopServer(); })) EndIfWorkRemains();
    TCPServer.reset();
}

void TMainForm::ShowModal() {
    AssertMainThread();
    QEventLoop loop;
    FModalLoop = &loop;
    show();
    loop.exec();
    FModalLoop = nullptr;
}

void TMainForm::ShowStatus() {
    AssertMainThread();
    const TWindowStatus status = CurrentWindowStatus();
    QStringList problems;
    for (const std::string& line : status.ProblemLines) problems << ToQt(line);
    ProblemLabel->SetFullText(problems.join(QLatin1Char('\n')), ToQt(status.AllProblems));
    ProblemLabel->setVisible(!problems.isEmpty());
    InfoLabel->SetFullText(ToQt(status.Working));
    LastOperationLabel->SetFullText(ToQt(status.LastOperation));
    LastOperationLabel->ShowAsProblem(status.LastOperationFailed);
    LastOperationLabel->setVisible(!status.LastOperation.empty());
    const int height =
        (problems.isEmpty() ? 0 : ProblemLabel->sizeHint().height()) + InfoLabel->sizeHint().height();
    StatusBar->setFixedHeight(std::max(StatusBarHeight, height + 2));
}

void TMainForm::RetryPort() {
    AssertMainThread();
    if (TCPServer == nullptr || TCPServer->Retry()) FRetryTimer->stop();
    ShowStatus();
}

void TMainForm::AppendStatusLine(const std::string& Line) {
    AssertMainThread();
    InfoMemo->appendPlainText(QString::fromStdString(Line));
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    bool mayClose = false;
    RunGuarded(this, [this, &mayClose] { mayClose = AskAdminPassword(this); });
    if (!mayClose) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (FModalLoop != nullptr) FModalLoop->quit();
}

void TMainForm::OptionActionExecute() {
    AssertMainThread();
    if (!AskAdminPassword(this)) return;
    if (const TInterfaceKindWindow* kind = FindInterfaceKindWindow(InterfaceKind)) kind->Options();
}

void TMainForm::TestActionExecute() {
    AssertMainThread();
    if (const TInterfaceKindWindow* kind = FindInterfaceKindWindow(InterfaceKind)) kind->Test(this);
}

void TMainForm::ChangePasswordActionExecute() {
    AssertMainThread();
    if (AskAdminPassword(this)) ShowChangePasswordForm(this);
}

void TMainForm::AboutActionExecute() {
    AssertMainThread();
    ShowAboutForm(this);
}

void TMainForm::ExitActionExecute() {
    AssertMainThread();
    close();
}
