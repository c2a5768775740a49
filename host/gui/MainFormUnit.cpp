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
#include <map>

#include "base/ThreadRules.h"
#include "gui/ElidedLabel.h"
#include "gui/MessageDialogs.h"
#include "host/ProcessState.h"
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

TMainForm::TMainForm(std::chrono::milliseconds PortRetryInterval) : FLogic(*this, *this, PortRetryInterval) {
    AssertMainThread();
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("岚帆tavo公安接口"));
    setWindowIcon(ProgramIcon());
    setContextMenuPolicy(Qt::NoContextMenu);  // the tool bar cannot be hidden

    // The actions, menus and tool bar as the logic lists them.
    std::map<TMainAction, QAction*> actions;
    for (const TMainActionRow& row : MainActions()) {
        auto* a = new QAction(QString::fromUtf8(row.Caption), this);
        a->setObjectName(QString::fromLatin1(row.Name));
        if (row.ImageIndex >= 0) a->setIcon(ActionImage(static_cast<TActionImage>(row.ImageIndex)));
        connect(a, &QAction::triggered, this, [this, action = row.Action] { FLogic.Execute(action); });
        actions[row.Action] = a;
    }
    ExitAction = actions.at(TMainAction::Exit);
    OptionAction = actions.at(TMainAction::Option);
    ChangePasswordAction = actions.at(TMainAction::ChangePassword);
    AboutAction = actions.at(TMainAction::About);
    TestAction = actions.at(TMainAction::Test);

    std::map<std::string, QMenu*> menus;
    for (const TMainMenuRow& row : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(row.Caption));
        menu->setObjectName(QString::fromLatin1(row.Name));
        for (const TMainItemRow& item : row.Items) {
            if (item.Action)
                menu->addAction(actions.at(*item.Action));
            else
                menu->addSeparator()->setObjectName(QString::fromLatin1(item.Name));
        }
        menus[row.Name] = menu;
    }
    FileMenu = menus.at("FileMenu");
    ToolMenu = menus.at("ToolMenu");
    HelpMenu = menus.at("HelpMenu");

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setFixedHeight(25);
    ToolBar->setIconSize(QSize(16, 16));
    addToolBar(ToolBar);
    for (const TMainItemRow& item : MainToolBar()) {
        if (item.Action) {
            QAction* a = actions.at(*item.Action);
            ToolBar->addAction(a);
            ToolBar->widgetForAction(a)->setObjectName(QString::fromLatin1(item.Name));
        } else {
            ToolBar->addSeparator()->setObjectName(QString::fromLatin1(item.Name));
        }
    }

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
    FLogic.FormDestroy();
    MainForm = nullptr;
}

void TMainForm::FormCreate() {
    const std::vector<TFormMessage> boxes = FLogic.FormCreate();
    // Tries again while the error box is open, too.
    if (const auto interval = FLogic.PortRetry()) FRetryTimer->start(int(interval->count()));
    if (!boxes.empty()) {
        ShowStatus();
        ShowBoxes(this, boxes);
    }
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
    if (FLogic.RetryPort()) FRetryTimer->stop();
    ShowStatus();
}

void TMainForm::AppendStatusLine(const std::string& Line) {
    AssertMainThread();
    InfoMemo->appendPlainText(QString::fromStdString(Line));
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    if (!FLogic.FormCloseQuery()) {
        Event->ignore();
        return;
    }
    Event->accept();
    if (FModalLoop != nullptr) FModalLoop->quit();
}

void TMainForm::SetTitle(const std::string& Title) {
    SetApplicationTitle(ToQt(Title));
    setWindowTitle(ToQt(Title));
}

bool TMainForm::AskAdminPassword() {
    return ::AskAdminPassword(this);
}

void TMainForm::ShowChangePasswordForm() {
    ::ShowChangePasswordForm(this);
}

void TMainForm::ShowAboutForm() {
    ::ShowAboutForm(this);
}

void TMainForm::ShowTestForm() {
    const TInterfaceKindWindow* kind = FindInterfaceKindWindow(InterfaceKind);
    if (kind != nullptr && kind->ShowTestForm != nullptr) kind->ShowTestForm(this);
}

void TMainForm::ShowMessage(const TFormMessage& Box) {
    // While the window goes (a stop that failed) the box has no owner.
    ShowBoxes(isVisible() ? this : nullptr, {Box});
}

void TMainForm::RequestClose() {
    close();
}
