/*
 * Builds the main window and ties the listener's life to it: the constructor makes the widgets and
 * ends in FormCreate, which starts the server, and the destructor stops it through FormDestroy.
 * InterfaceKind picks the title and the device that the option and test commands act on. Menu
 * entries and tool buttons share QAction objects, which call their handlers through RunGuarded. A
 * close request, from the exit command or the window itself, arrives in closeEvent, which asks for
 * the administrator password and then lets ShowModal return.
 */
#include "host/MainFormUnit.h"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

#include "doorlock/DoorlockTestFormUnit.h"
#include "hand/HandTestFormUnit.h"
#include "host/AboutFormUnit.h"
#include "host/AppImages.h"
#include "host/BaseDoorlockUnit.h"
#include "host/BaseHandUnit.h"
#include "host/BaseMemberUnit.h"
#include "host/BasePoliceUnit.h"
#include "host/ChangePasswordFormUnit.h"
#include "host/CheckPasswordFormUnit.h"
#include "host/DateTime.h"
#include "host/Globals.h"
#include "host/ListenerUnit.h"
#include "host/MessageDialogs.h"
#include "member/MemberTestFormUnit.h"
#include "police/PoliceMessageHandlerUnit.h"

// Set for as long as the form lives: the constructor fills it in first, and the destructor clears
// it last, after the listener is gone.
TMainForm* MainForm = nullptr;

// A kind outside 1 to 4 gives an empty string, which FormCreate takes as "leave the titles alone".
QString InterfaceTitle(std::int32_t Kind) {
    switch (Kind) {
        case 1:
            return QStringLiteral("岚帆Tavo门锁接口");
        case 2:
            return QStringLiteral("岚帆Tavo公安接口");
        case 3:
            return QStringLiteral("岚帆Tavo会员卡接口");
        case 4:
            return QStringLiteral("岚帆Tavo手牌接口");
        default:
            return {};
    }
}

namespace {
const int ClientWidth = 857;
const int ClientHeight = 442;  // below the menu bar

// The police Test: the reader's current record as its Guest element, or a note that it has none.
void ShowCurrentGuest(QWidget* Parent) {
    const std::optional<TGuest> guest = PoliceMessageHandlerUnit::ReadCurrentGuest();
    if (guest)
        ShowMessageBox(Parent, QString::fromStdString(PoliceMessageHandlerUnit::GuestToXml(*guest, false)),
                       ApplicationTitle(), TMessageIcon::None);
    else
        ShowMessageBox(Parent, QStringLiteral("身份证阅读器当前没有客人资料。"), ApplicationTitle(),
                       TMessageIcon::Information);
}
}  // namespace

TMainForm::TMainForm() {
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("岚帆tavo公安接口"));
    setWindowIcon(ProgramIcon());
    setContextMenuPolicy(Qt::NoContextMenu);  // the tool bar cannot be hidden

    // Makes an action owned by the form. The form is also the connection's context object, so Qt
    // drops the connection when the form is destroyed and the captured pointer is not used after
    // that.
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
    // The action must be added first: the tool bar creates the button in addAction, and
    // widgetForAction finds nothing before that.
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
    StatusBar->setFixedHeight(21);
    setStatusBar(StatusBar);

    // The window's height includes the menu bar, so its height is added: a size hint of 22 gives a
    // window of 857 by 464.
    resize(ClientWidth, menuBar()->sizeHint().height() + ClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Last, because it starts the server: by now InfoMemo exists, and AppendStatusLine has
    // somewhere to write.
    FormCreate();
}

TMainForm::~TMainForm() {
    // The child widgets are destroyed only after this body, in the base class, so InfoMemo still
    // exists while the server stops.
    FormDestroy();
    MainForm = nullptr;
}

void TMainForm::FormCreate() {
    SetProcessDateTimeFormats();
    const QString title = InterfaceTitle(InterfaceKind);
    // Replaces the constructor's window title; for an unknown kind that one stays and the
    // application title is not set here.
    if (!title.isEmpty()) {
        SetApplicationTitle(title);
        setWindowTitle(title);
    }
    TCPServer = std::make_unique<TListener>(*this);
    RunGuarded(this, [this] { TCPServer->StartServer(); });
}

void TMainForm::FormDestroy() {
    // TCPServer is used without a null test. That holds because FormCreate creates it before
    // anything can fail in StartServer, and the destructor runs only for a fully constructed form.
    RunGuarded(nullptr, [this] { TCPServer->StopServer(); });
    TCPServer.reset();
}

void TMainForm::ShowModal() {
    QEventLoop loop;
    // Points at a local object, so it has to be cleared before this method returns; closeEvent
    // would otherwise quit a loop that no longer exists.
    FModalLoop = &loop;
    show();
    loop.exec();
    FModalLoop = nullptr;
}

// Touches the widget directly, which Qt permits only on the GUI thread. Line is taken as UTF-8.
void TMainForm::AppendStatusLine(const std::string& Line) {
    InfoMemo->appendPlainText(QString::fromStdString(Line));
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    // Starts as false so that the window stays open unless the password check runs to its end and
    // agrees.
    bool mayClose = false;
    RunGuarded(this, [&mayClose] { mayClose = AskAdminPassword(); });
    if (!mayClose) {
        Event->ignore();
        return;
    }
    Event->accept();
    // Null when the form was shown without ShowModal; then there is no loop to end.
    if (FModalLoop != nullptr) FModalLoop->quit();
}

// The password comes before the choice of device, so it is asked for even when the kind is unknown
// or its device is null and nothing opens.
void TMainForm::OptionActionExecute() {
    if (!AskAdminPassword()) return;
    switch (InterfaceKind) {
        case 1:
            if (Doorlock != nullptr) Doorlock->ShowOptions();
            break;
        case 2:
            if (PoliceDevice != nullptr) PoliceDevice->ShowOptions();
            break;
        case 3:
            if (MemberDevice != nullptr) MemberDevice->ShowOptions();
            break;
        case 4:
            if (HandDevice != nullptr) HandDevice->ShowOptions();
            break;
    }
}

// Unlike the options, this needs no password. Kind 2 has no test form and shows the reader's
// current record instead.
void TMainForm::TestActionExecute() {
    switch (InterfaceKind) {
        case 1:
            if (Doorlock != nullptr) ShowDoorlockTestForm();
            break;
        case 2:
            if (PoliceDevice != nullptr) ShowCurrentGuest(this);
            break;
        case 3:
            if (MemberDevice != nullptr) ShowMemberTestForm();
            break;
        case 4:
            if (HandDevice != nullptr) ShowHandTestForm();
            break;
    }
}

void TMainForm::ChangePasswordActionExecute() {
    if (AskAdminPassword()) ShowChangePasswordForm();
}

void TMainForm::AboutActionExecute() {
    ShowAboutForm();
}

// Goes through close() so that closeEvent asks for the password here too.
void TMainForm::ExitActionExecute() {
    close();
}
