#include "host/gui/MainFormUnit.h"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <iostream>

#include "base/DateTime.h"
#include "base/ThreadRules.h"
#include "gui/MessageDialogs.h"
#include "host/Listener.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"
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
// How often the status bar looks at the problems again: the ones that can resolve come and go meanwhile.
const int ProblemRefreshMs = 1000;
// What the log says when it works again (after it could not be written).
const std::string LogWorksAgain = "又可以写入了";
}  // namespace

TMainForm::TMainForm() {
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
    ProblemLabel = new QLabel(StatusBar);
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    ProblemLabel->setTextFormat(Qt::PlainText);
    ProblemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ProblemLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    ProblemLabel->setContentsMargins(2, 2, 2, 2);
    StatusBar->addWidget(ProblemLabel, 1);
    setStatusBar(StatusBar);

    // A log that cannot be written is said on the console and in the status bar (from any thread),
    // until the log works again.
    SetLogTroubleSink([](const std::string& Message) {
        std::cerr << "keybridge: " << Message << std::endl;
        SetLiveProblem("log", Message.find(LogWorksAgain) != std::string::npos ? std::string() : Message);
    });
    FProblemTimer = new QTimer(this);
    connect(FProblemTimer, &QTimer::timeout, this, &TMainForm::ShowProblems);
    FProblemTimer->start(ProblemRefreshMs);

    resize(ClientWidth, menuBar()->sizeHint().height() + ClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
    ShowProblems();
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
    RunGuarded(this, [this] {
        const TInterfaceKind* kind = FindInterfaceKind(InterfaceKind);
        if (kind == nullptr)
            throw std::runtime_error("接口类型 " + std::to_string(InterfaceKind) + " 没有监听服务器");
        TCPServer = std::make_unique<TListener>(*this, ListenerSettingsFor(*kind));
        TCPServer->StartServer();
    });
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

void TMainForm::ShowProblems() {
    AssertMainThread();
    QStringList lines;
    for (const std::string& problem : CurrentProblems()) lines << QString::fromStdString(problem);
    const QString text = lines.join(QLatin1Char('\n'));
    if (text == ProblemLabel->text()) return;
    ProblemLabel->setText(text);
    ProblemLabel->setToolTip(text);
    StatusBar->setFixedHeight(
        lines.isEmpty() ? StatusBarHeight : std::max(StatusBarHeight, ProblemLabel->sizeHint().height() + 6));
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
