#include "host/MainFormLogic.h"

#include <exception>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/DateTime.h"
#include "base/ThreadRules.h"
#include "host/InterfaceKind.h"
#include "host/Listener.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"

namespace {

constexpr TMainActionRow Actions[] = {
    {TMainAction::Exit, "ExitAction", "退出(&X)", 3, true},
    {TMainAction::Option, "OptionAction", "选项(&O)...", 0, true},
    {TMainAction::ChangePassword, "ChangePasswordAction", "更改管理员密码(&C)", 1, true},
    {TMainAction::About, "AboutAction", "关于(&A)...", 2, false},
    {TMainAction::Test, "TestAction", "测试(&T)", -1, false},
};

constexpr TMainItemRow FileMenuItems[] = {{"ExitMenuItem", TMainAction::Exit}};
constexpr TMainItemRow ToolMenuItems[] = {{"OptionMenuItem", TMainAction::Option},
                                          {"T1", TMainAction::Test},
                                          {"N1", std::nullopt},
                                          {"ChangePasswordMenuItem", TMainAction::ChangePassword}};
constexpr TMainItemRow HelpMenuItems[] = {{"AboutMenuItem", TMainAction::About}};
constexpr TMainMenuRow Menus[] = {
    {"FileMenu", "文件(&F)", FileMenuItems},
    {"ToolMenu", "工具(&T)", ToolMenuItems},
    {"HelpMenu", "帮助(&H)", HelpMenuItems},
};
constexpr TMainItemRow ToolBarItems[] = {
    {"OptionButton", TMainAction::Option}, {"ChangePasswordButton", TMainAction::ChangePassword},
    {"ToolButton1", std::nullopt},         {"HelpButton", TMainAction::About},
    {"ToolButton2", std::nullopt},         {"ExitButton", TMainAction::Exit},
};

// What the log says when it works again (after it could not be written).
const std::string LogWorksAgain = "又可以写入了";

}  // namespace

std::span<const TMainActionRow> MainActions() {
    return Actions;
}

const TMainActionRow& MainActionRow(TMainAction Action) {
    for (const TMainActionRow& row : Actions)
        if (row.Action == Action) return row;
    throw std::logic_error("no row for a main window action");
}

std::span<const TMainMenuRow> MainMenu() {
    return Menus;
}

std::span<const TMainItemRow> MainToolBar() {
    return ToolBarItems;
}

TMainFormLogic::TMainFormLogic(TStatusSink& Memo, TMainFormFrontEnd& FrontEnd,
                               std::chrono::milliseconds PortRetryInterval)
    : FMemo(Memo), FFrontEnd(FrontEnd), FPortRetryInterval(PortRetryInterval) {}

TMainFormLogic::~TMainFormLogic() = default;

std::vector<TFormMessage> TMainFormLogic::FormCreate() {
    AssertMainThread();
    // A log that cannot be written is said on the console and in the status bar (from any thread), until
    // the log works again.
    SetLogTroubleSink([](const std::string& Message) {
        std::cerr << "keybridge: " << Message << std::endl;
        SetLiveProblem("log", Message.find(LogWorksAgain) != std::string::npos ? std::string() : Message);
    });
    SetProcessDateTimeFormats();
    const TInterfaceKind* kind = FindInterfaceKind(InterfaceKind);
    if (kind != nullptr && !kind->Title.empty()) FFrontEnd.SetTitle(std::string(kind->Title));
    std::vector<TFormMessage> boxes;
    RunCaught(boxes, [&] {
        if (kind == nullptr)
            throw std::runtime_error("接口类型 " + std::to_string(InterfaceKind) + " 没有监听服务器");
        TListenerSettings settings = ListenerSettingsFor(*kind);
        settings.ShareRegistry = true;  // with the kind's own links
        TCPServer = std::make_unique<TRetryingListener>(FMemo, std::move(settings), FPortRetryInterval);
        TCPServer->StartServer();
    });
    return boxes;
}

void TMainFormLogic::FormDestroy() {
    AssertMainThread();
    SetLogTroubleSink(nullptr);
    SetLiveProblem("log", {});
    if (TCPServer != nullptr && !Guarded([this] { TCPServer->StopServer(); })) EndIfWorkRemains();
    TCPServer.reset();
}

bool TMainFormLogic::FormCloseQuery() {
    AssertMainThread();
    bool mayClose = false;
    Guarded([&] { mayClose = FFrontEnd.AskAdminPassword(); });
    return mayClose;
}

void TMainFormLogic::Execute(TMainAction Action) {
    AssertMainThread();
    Guarded([&] { Run(Action); });
}

bool TMainFormLogic::Guarded(const std::function<void()>& Step) {
    std::vector<TFormMessage> boxes;
    const bool done = RunCaught(boxes, Step);
    for (const TFormMessage& box : boxes) FFrontEnd.ShowMessage(box);
    return done;
}

void TMainFormLogic::Run(TMainAction Action) {
    const TInterfaceKind* kind = FindInterfaceKind(InterfaceKind);
    switch (Action) {
        case TMainAction::Exit:
            FFrontEnd.RequestClose();
            return;
        case TMainAction::Option:
            if (FFrontEnd.AskAdminPassword() && kind != nullptr) kind->ShowOptions();
            return;
        case TMainAction::ChangePassword:
            if (FFrontEnd.AskAdminPassword()) FFrontEnd.ShowChangePasswordForm();
            return;
        case TMainAction::About:
            FFrontEnd.ShowAboutForm();
            return;
        case TMainAction::Test: {
            const TKindTest test = kind != nullptr ? kind->Test() : TKindTest{};
            if (test.What == TKindTest::OpenDialog) FFrontEnd.ShowTestForm();
            if (test.What == TKindTest::ShowBox) FFrontEnd.ShowMessage(test.Box);
            return;
        }
    }
}

std::optional<std::chrono::milliseconds> TMainFormLogic::PortRetry() const {
    if (TCPServer == nullptr || TCPServer->Serving()) return std::nullopt;
    return TCPServer->RetryInterval();
}

bool TMainFormLogic::RetryPort() {
    AssertMainThread();
    return TCPServer == nullptr || TCPServer->Retry();
}
