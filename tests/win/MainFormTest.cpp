// The native main window, the password prompt, the change-password dialog and the About box over the real
// listener, settings and virtual encoder, driven through their controls as an operator would.

#include <gtest/gtest.h>
#include <winsock2.h>

#include <commctrl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/IniFile.h"
#include "base/PathText.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "host/win/MainFormUnit.h"
#include "tests/host/TodaysLog.h"
#include "tests/win/WinFormHome.h"
#include "win/StatusLine.h"
#include "win/WinApplication.h"

namespace {

const std::string DoorlockTitle = "岚帆Tavo门锁接口";
const std::string StartLine = "门锁接口监听服务器已经启动...";
const std::string WrongPassword = "密码错误 ！";
const std::string ReadRequest = R"(<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="ReadCard"/>)";
const std::string GuestCard = "00100201524031514202403171230";
const std::string ReadAnswer =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage>"
    "<CardNo>20152403151420</CardNo></DoorResponse>";

// Handles the thread's messages until Condition holds, for at most Limit; whether it came to hold.
bool WaitUntil(const std::function<bool()>& Condition,
               std::chrono::seconds Limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ProcessWaitingMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

// A program that holds a port, listening on it: the port is the one the system chose for it.
class TPortHolder {
public:
    TPortHolder() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        FSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        BOOL exclusive = TRUE;  // as a Windows server holds its port
        setsockopt(FSocket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof(exclusive));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(FSocket, 4) != 0)
            throw std::runtime_error("cannot hold a port");
        int size = sizeof(address);
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
    }
    ~TPortHolder() { Release(); }
    void Release() {
        if (FSocket == INVALID_SOCKET) return;
        closesocket(FSocket);
        FSocket = INVALID_SOCKET;
        WSACleanup();
    }
    int Port() const { return FPort; }

private:
    SOCKET FSocket = INVALID_SOCKET;
    int FPort = 0;
};

RECT ClientPlace(HWND Parent, HWND Control) {
    RECT rect{};
    GetWindowRect(Control, &rect);
    MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::size_t Count(const std::string& Text, const std::string& Part) {
    std::size_t n = 0;
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size()))
        ++n;
    return n;
}

}  // namespace

class TMainFormTest : public testing::Test {
protected:
    void SetUp() override { FHome = std::make_unique<TWinFormHome>(); }
    void TearDown() override { FHome.reset(); }
    std::unique_ptr<TWinFormHome> FHome;
};

TEST_F(TMainFormTest, StartSetsTheTitlesAndTheSingleStartLine) {
    TMainForm form;
    EXPECT_EQ(form.Caption(), DoorlockTitle);
    EXPECT_EQ(ApplicationTitle(), DoorlockTitle);
    EXPECT_EQ(form.MemoLines(), std::vector<std::string>{StartLine});
    EXPECT_TRUE(FHome->Messages.Shown().empty());
    EXPECT_EQ(MainForm, &form);
    EXPECT_GT(ListenPort(), 0);
}

TEST_F(TMainFormTest, LayoutFollowsTheDesign) {
    TMainForm form;
    form.Show();
    RECT client{};
    GetClientRect(form.Handle(), &client);  // below the menu bar
    EXPECT_EQ(client.right, ScalePixels(857));
    EXPECT_EQ(client.bottom, ScalePixels(442));
    const RECT toolBar = ClientPlace(form.Handle(), form.Control("ToolBar"));
    const RECT memo = ClientPlace(form.Handle(), form.Control("InfoMemo"));
    const RECT status = ClientPlace(form.Handle(), form.Control("StatusBar"));
    EXPECT_EQ(toolBar.top, 0);
    EXPECT_EQ(toolBar.bottom - toolBar.top, ScalePixels(25));
    EXPECT_EQ(memo.top, toolBar.bottom);
    EXPECT_EQ(memo.bottom, status.top);
    EXPECT_EQ(status.bottom, client.bottom);
    EXPECT_EQ(status.bottom - status.top, ScalePixels(21));
    const auto memoStyle = GetWindowLongW(form.Control("InfoMemo"), GWL_STYLE);
    EXPECT_TRUE(memoStyle & ES_MULTILINE);
    EXPECT_FALSE(memoStyle & (ES_READONLY | WS_VSCROLL | WS_HSCROLL));

    EXPECT_EQ(form.MenuCaptions("MainMenu"), (std::vector<std::string>{"文件(&F)", "工具(&T)", "帮助(&H)"}));
    EXPECT_EQ(form.MenuCaptions("FileMenu"), std::vector<std::string>{"退出(&X)"});
    EXPECT_EQ(form.MenuCaptions("ToolMenu"),
              (std::vector<std::string>{"选项(&O)...", "测试(&T)", "", "更改管理员密码(&C)"}));
    EXPECT_EQ(form.MenuCaptions("HelpMenu"), std::vector<std::string>{"关于(&A)..."});
    // Options, the password, a separator, About, a separator, Exit, each with its image; Test has none.
    const std::vector<TMainForm::TToolButton> buttons = form.ToolButtons();
    const std::vector<std::pair<std::optional<TMainAction>, int>> expected = {
        {TMainAction::Option, 0}, {TMainAction::ChangePassword, 1},
        {std::nullopt, -1},       {TMainAction::About, 2},
        {std::nullopt, -1},       {TMainAction::Exit, 3}};
    ASSERT_EQ(buttons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(buttons[i].Action, expected[i].first) << i;
        EXPECT_EQ(buttons[i].ImageIndex, expected[i].second) << i;
    }
    const HIMAGELIST images =
        reinterpret_cast<HIMAGELIST>(SendMessageW(form.Control("ToolBar"), TB_GETIMAGELIST, 0, 0));
    EXPECT_EQ(ImageList_GetImageCount(images), 4);  // the shipped pictures were found
}

TEST_F(TMainFormTest, PasswordDialogsFollowTheDesign) {
    TMainForm form;
    form.Show();
    struct TCase {
        const char* Form;
        const char* Caption;
        int Width, Height;
        std::vector<const char*> TabOrder;
    };
    const TCase cases[] = {
        {"CheckPasswordForm", "请输入管理员密码", 306, 140, {"edtPswd", "btnOK", "btnCancel"}},
        {"ChangePasswordForm",
         "更改管理员密码",
         346,
         163,
         {"edtPswd", "edtConfirmPswd", "btnOK", "btnCancel"}},
    };
    for (const TCase& expected : cases) {
        SCOPED_TRACE(expected.Form);
        TFormAnswers answers;
        bool seen = false;
        answers.Answer(expected.Form, [&](TWinForm& Dialog) {
            seen = true;
            EXPECT_EQ(Dialog.Caption(), expected.Caption);
            RECT client{};
            GetClientRect(Dialog.Handle(), &client);
            EXPECT_EQ(client.right, ScalePixels(expected.Width));
            EXPECT_EQ(client.bottom, ScalePixels(expected.Height));
            EXPECT_FALSE(GetWindowLongW(Dialog.Handle(), GWL_STYLE) & WS_THICKFRAME);  // not resizable
            EXPECT_EQ(GetWindow(Dialog.Handle(), GW_OWNER), form.Handle());
            EXPECT_FALSE(IsWindowEnabled(form.Handle()));  // modal
            for (const char* edit : {"edtPswd", "edtConfirmPswd"}) {
                if (std::string(edit) == "edtConfirmPswd" && expected.TabOrder.size() == 3) continue;
                EXPECT_EQ(SendMessageW(Dialog.Control(edit), EM_GETPASSWORDCHAR, 0, 0), L'*') << edit;
            }
            EXPECT_EQ(GetWindowLongW(Dialog.Control("btnOK"), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
            EXPECT_EQ(Dialog.FocusedName(), "edtPswd");
            for (std::size_t i = 0; i + 1 < expected.TabOrder.size(); ++i) {
                Dialog.PressKey(expected.TabOrder[i], VK_TAB);
                EXPECT_EQ(Dialog.FocusedName(), expected.TabOrder[i + 1]);
            }
            Dialog.Click("btnCancel");
        });
        if (std::string(expected.Form) == "CheckPasswordForm")
            form.ChooseMenuItem("OptionMenuItem");
        else {
            answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
            form.ChooseMenuItem("ChangePasswordMenuItem");
        }
        EXPECT_TRUE(seen);
        EXPECT_TRUE(answers.LeftOpen().empty());
    }
}

// Every route that closes the window asks the password: the close box, the system menu's close, the
// Exit menu item and the Exit tool button.
TEST_F(TMainFormTest, ClosingAsksThePassword) {
    const struct {
        const char* Name;
        std::string Typed;  // empty: the prompt is cancelled
        std::function<void(TMainForm&)> Close;
        bool Closes;
    } cases[] = {
        {"close box, cancelled", "", [](TMainForm& F) { SendMessageW(F.Handle(), WM_CLOSE, 0, 0); }, false},
        {"close box, wrong", "secret", [](TMainForm& F) { SendMessageW(F.Handle(), WM_CLOSE, 0, 0); }, false},
        {"system menu, wrong letter case", "TESVIK",
         [](TMainForm& F) { SendMessageW(F.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
        {"exit item, wrong", "tesvi", [](TMainForm& F) { F.ChooseMenuItem("ExitMenuItem"); }, false},
        {"close box, blanks around the right one", "  tesvik\t",
         [](TMainForm& F) { SendMessageW(F.Handle(), WM_CLOSE, 0, 0); }, true},
        {"exit item, right", "tesvik", [](TMainForm& F) { F.ChooseMenuItem("ExitMenuItem"); }, true},
        {"exit button, right", "tesvik", [](TMainForm& F) { F.ClickToolButton("ExitButton"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FHome->Messages.Clear();
        TMainForm form;
        form.Show();
        TFormAnswers answers;
        bool openAfterOK = false, focusBack = false;
        std::string textAfterOK;
        answers.Answer("CheckPasswordForm", [&](TWinForm& Prompt) {
            if (c.Typed.empty()) return;
            EnterPassword(c.Typed)(Prompt);
            openAfterOK = Prompt.ModalResult() == TModalResult::None;
            textAfterOK = Prompt.Text("edtPswd");
            focusBack = Prompt.FocusedName() == "edtPswd";
        });
        c.Close(form);
        EXPECT_EQ(answers.Shown(), std::vector<std::string>{"CheckPasswordForm"});
        EXPECT_EQ(form.Closed(), c.Closes);
        if (c.Closes || c.Typed.empty()) {
            EXPECT_TRUE(FHome->Messages.Shown().empty());
            continue;
        }
        EXPECT_TRUE(openAfterOK);
        EXPECT_EQ(textAfterOK, c.Typed);
        EXPECT_TRUE(focusBack);
        ASSERT_EQ(FHome->Messages.Shown().size(), 1u);
        EXPECT_EQ(FHome->Messages.Shown()[0], (TFormMessage{WrongPassword, "提示", TMessageIcon::Error}));
    }
}

TEST_F(TMainFormTest, RequestsAreServedWhileThePromptIsOpen) {
    FHome->Encoder().UpdateSlot(0, [](TCardSlot& Slot) { Slot.Put(TCardKind::Guest, GuestCard); });
    TMainForm form;
    form.Show();
    std::string duringPrompt;
    TFormAnswers answers;
    answers.Answer("CheckPasswordForm", [&](TWinForm& Prompt) {
        duringPrompt = AnswerOf(ListenPort(), ReadRequest);
        Prompt.Click("btnCancel");
    });
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(form.Closed());
    EXPECT_EQ(duringPrompt, ReadAnswer);
    EXPECT_EQ(AnswerOf(ListenPort(), ReadRequest), ReadAnswer);  // refused: the listener goes on
}

TEST_F(TMainFormTest, DestroyingTheWindowStopsTheListener) {
    int port = 0;
    {
        TMainForm form;
        port = ListenPort();
        EXPECT_EQ(AnswerOf(port, ReadRequest).substr(0, 14), "<DoorResponse>");
    }
    EXPECT_EQ(AnswerOf(port, ReadRequest), "");
    EXPECT_TRUE(FHome->Messages.Shown().empty());
}

// The window's loop ends on a stop request (the console's Ctrl+C, the system's shutdown) without the
// password, and on closing with it.
TEST_F(TMainFormTest, ShowModalEndsOnClosingWithThePasswordAndOnAStopRequestWithout) {
    {
        TMainForm form;
        TFormAnswers answers;
        answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
        PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
        form.ShowModal();
        EXPECT_EQ(answers.Shown(), std::vector<std::string>{"CheckPasswordForm"});
        EXPECT_TRUE(form.Closed());
    }
    TMainForm form;
    TFormAnswers answers;
    std::thread([] { TWinApplication::Quit(); }).join();
    form.ShowModal();
    EXPECT_TRUE(answers.Shown().empty());
    EXPECT_FALSE(form.Closed());
}

// Lines of other threads reach the memo through the main thread's loop, in their order.
TEST_F(TMainFormTest, LinesOfOtherThreadsReachTheMemoInOrder) {
    TMainForm form;
    std::thread([&] {
        for (int i = 1; i <= 3; ++i) form.AppendStatusLine("线程行 " + std::to_string(i));
    }).join();
    EXPECT_EQ(form.MemoLines().size(), 1u);  // not yet: only the main thread writes the memo
    EXPECT_TRUE(WaitUntil([&] { return form.MemoLines().size() == 4; }));
    EXPECT_EQ(form.MemoLines(), (std::vector<std::string>{StartLine, "线程行 1", "线程行 2", "线程行 3"}));
}

TEST_F(TMainFormTest, ChangingThePassword) {
    TMainForm form;
    form.Show();
    TFormAnswers answers;
    answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
    bool openAfterMismatch = false;
    std::vector<std::string> keptAfterMismatch;
    answers.Answer("ChangePasswordForm", [&](TWinForm& Dialog) {
        Dialog.SetText("edtPswd", "new pass");
        Dialog.SetText("edtConfirmPswd", "New pass");
        Dialog.PressKey("edtConfirmPswd", VK_RETURN);  // Enter presses OK here
        openAfterMismatch = Dialog.ModalResult() == TModalResult::None;
        keptAfterMismatch = {Dialog.Text("edtPswd"), Dialog.Text("edtConfirmPswd")};
        Dialog.SetText("edtConfirmPswd", " new pass ");
        Dialog.Click("btnOK");
    });
    form.ClickToolButton("ChangePasswordButton");
    EXPECT_EQ(answers.Shown(), (std::vector<std::string>{"CheckPasswordForm", "ChangePasswordForm"}));
    EXPECT_TRUE(answers.LeftOpen().empty());
    EXPECT_TRUE(openAfterMismatch);
    EXPECT_EQ(keptAfterMismatch, (std::vector<std::string>{"new pass", "New pass"}));
    EXPECT_EQ(
        FHome->Messages.Shown(),
        (std::vector<TFormMessage>{{"您两次输入的密码不一致，请重新输入！", "提示", TMessageIcon::Error},
                                   {"管理员密码更改成功！", "提示", TMessageIcon::Information}}));
    const TIniFile ini(FHome->OptionFile());
    EXPECT_TRUE(ini.ReadString("SysOption", "Password", "").starts_with("$argon2id$"));

    // From now on only the new password passes.
    FHome->Messages.Clear();
    answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(form.Closed());
    EXPECT_EQ(Texts(FHome->Messages), std::vector<std::string>{WrongPassword});
    answers.Answer("CheckPasswordForm", EnterPassword("new pass"));
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(form.Closed());
}

TEST_F(TMainFormTest, ARefusedPromptOpensNoGuardedDialog) {
    for (const char* item : {"OptionMenuItem", "ChangePasswordMenuItem"}) {
        SCOPED_TRACE(item);
        TMainForm form;
        form.Show();
        TFormAnswers answers;
        answers.Answer("CheckPasswordForm", EnterPassword("wrong"));
        form.ChooseMenuItem(item);
        EXPECT_EQ(answers.Shown(), std::vector<std::string>{"CheckPasswordForm"});
        EXPECT_TRUE(FHome->Device.Calls().empty());
    }
}

TEST_F(TMainFormTest, OptionsOpenTheDevicesOptionDialogAfterThePassword) {
    TMainForm form;
    form.Show();
    TFormAnswers answers;
    answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
    std::string caption;
    answers.Answer("OptionForm", [&](TWinForm& Dialog) {
        caption = Dialog.Caption();
        Dialog.Click("CancelBtn");
    });
    form.ClickToolButton("OptionButton");
    EXPECT_EQ(answers.Shown(), (std::vector<std::string>{"CheckPasswordForm", "OptionForm"}));
    EXPECT_EQ(caption, "澄石门锁QX-50接口配置");
    EXPECT_EQ(FHome->Device.Calls(), std::vector<std::string>{"ShowOptions"});
}

TEST_F(TMainFormTest, ASaveErrorOfThePasswordKeepsTheDialog) {
    TMainForm form;
    form.Show();
    const std::string unwritable = PathToUtf8(FHome->Home() / "missing" / "Option.ini");
    SysOption->FileName = unwritable;
    TFormAnswers answers;
    answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
    bool openAfterError = false;
    answers.Answer("ChangePasswordForm", [&](TWinForm& Dialog) {
        Dialog.SetText("edtPswd", "another");
        Dialog.SetText("edtConfirmPswd", "another");
        Dialog.Click("btnOK");
        openAfterError = Dialog.ModalResult() == TModalResult::None;
        Dialog.Click("btnCancel");
    });
    form.ChooseMenuItem("ChangePasswordMenuItem");
    EXPECT_TRUE(openAfterError);
    ASSERT_EQ(FHome->Messages.Shown().size(), 1u);
    const TFormMessage& shown = FHome->Messages.Shown()[0];
    EXPECT_EQ(shown.Caption, DoorlockTitle);
    EXPECT_EQ(shown.Icon, TMessageIcon::Error);
    EXPECT_NE(shown.Text.find("Option.ini"), std::string::npos) << shown.Text;
    EXPECT_TRUE(SysOption->VerifyPassword("another"));  // in force in memory
}

TEST_F(TMainFormTest, TheAboutBoxOpensWithoutPassword) {
    TMainForm form;
    form.Show();
    TFormAnswers answers;
    std::vector<std::string> texts;
    bool memoEmptyAndDisabled = false, makerNamed = false, withoutOwner = false;
    answers.Answer("AboutForm", [&](TWinForm& About) {
        texts = {About.Caption(), About.Text("lblAppTitle"), About.Text("lblVersion")};
        memoEmptyAndDisabled = About.Text("mmo").empty() && !About.Enabled("mmo");
        makerNamed = !About.Text("lblCopyright").empty() && !About.Text("lblCompany").empty();
        withoutOwner = GetWindow(About.Handle(), GW_OWNER) == nullptr;
        About.PressKey("btnOK", VK_RETURN);
    });
    form.ClickToolButton("HelpButton");
    EXPECT_EQ(answers.Shown(), std::vector<std::string>{"AboutForm"});
    EXPECT_TRUE(answers.LeftOpen().empty());
    EXPECT_EQ(texts, (std::vector<std::string>{"关于 岚帆Tavo门锁接口", DoorlockTitle, "版本 1.0.0.0"}));
    EXPECT_TRUE(memoEmptyAndDisabled);
    EXPECT_TRUE(makerNamed);
    EXPECT_TRUE(withoutOwner);
}

TEST_F(TMainFormTest, TestOpensTheDoorlockTestDialogWithoutPassword) {
    TMainForm form;
    form.Show();
    TFormAnswers answers;
    form.ChooseMenuItem("T1");
    EXPECT_EQ(answers.Shown(), std::vector<std::string>{"DoorlockTestForm"});
}

TEST_F(TMainFormTest, AnErrorOfAnActionIsShownAndTheWindowRuns) {
    struct TBrokenOptions : TBaseDoorlock {
        void ShowOptions() override { throw std::runtime_error("串口设置无法读取"); }
    } broken;
    Doorlock = &broken;
    TMainForm form;
    form.Show();
    TFormAnswers answers;
    answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
    form.ChooseMenuItem("OptionMenuItem");
    Doorlock = &FHome->Device;
    EXPECT_EQ(FHome->Messages.Shown(),
              (std::vector<TFormMessage>{{"串口设置无法读取", DoorlockTitle, TMessageIcon::Error}}));
    EXPECT_FALSE(form.Closed());
}

// While another program holds the port, the status bar says so in red and the window tries again; once
// the port is free it serves within a try, and the memo and the log say so once.
TEST_F(TMainFormTest, ATakenPortIsTriedAgainUntilItIsFree) {
    TPortHolder holder;
    const std::string port = std::to_string(holder.Port());
    SysOption->ListenPort = holder.Port();
    const std::string failure = "无法在端口 " + port + " 上监听: ";
    const std::string freed = "端口 " + port + " 已空出，门锁接口监听服务器已经启动...";
    TMainForm form(std::chrono::milliseconds(100));
    form.Show();
    ASSERT_EQ(FHome->Messages.Shown().size(), 1u);  // the error box of the first start
    EXPECT_EQ(FHome->Messages.Shown()[0].Caption, DoorlockTitle);
    EXPECT_EQ(FHome->Messages.Shown()[0].Icon, TMessageIcon::Error);
    const HWND problems = form.Control("ProblemLabel");
    EXPECT_TRUE(StatusLineText(problems).starts_with(failure)) << StatusLineText(problems);
    EXPECT_TRUE(StatusLineText(problems).ends_with("（每 100 毫秒重试一次）")) << StatusLineText(problems);
    EXPECT_TRUE(IsWindowVisible(problems));
    EXPECT_TRUE(StatusLineIsProblem(problems));
    EXPECT_TRUE(form.RetryingPort());
    EXPECT_EQ(StatusLineText(form.Control("InfoLabel")).find("监听地址"), std::string::npos);
    RECT status{};
    GetWindowRect(form.Control("StatusBar"), &status);
    EXPECT_GT(status.bottom - status.top, ScalePixels(21));  // a line more for the problem
    ASSERT_EQ(form.MemoLines().size(), 2u);
    EXPECT_EQ(form.MemoLines()[0], StartLine);
    EXPECT_TRUE(form.MemoLines()[1].starts_with(failure)) << form.MemoLines()[1];

    holder.Release();
    EXPECT_TRUE(WaitUntil([&] { return form.MemoLines().back() == freed; }));
    EXPECT_EQ(form.MemoLines().size(), 3u);  // the tries that failed the same way added nothing
    EXPECT_FALSE(form.RetryingPort());
    EXPECT_EQ(AnswerOf(holder.Port(), ReadRequest).substr(0, 14), "<DoorResponse>");
    form.ShowStatus();
    EXPECT_EQ(StatusLineText(problems), "");
    EXPECT_FALSE(IsWindowVisible(problems));
    EXPECT_TRUE(StatusLineText(form.Control("InfoLabel")).starts_with("监听地址: 0.0.0.0:" + port));
    GetWindowRect(form.Control("StatusBar"), &status);
    EXPECT_EQ(status.bottom - status.top, ScalePixels(21));
    const std::string log = ReadTodaysLog(FHome->Home());
    EXPECT_EQ(Count(log, freed), 1u);
    EXPECT_EQ(Count(log, failure), 1u);
}

// What does not fit the status bar is cut there, and its tooltip holds the whole.
TEST_F(TMainFormTest, TheStatusBarCutsWhatDoesNotFitAndTooltipsTheWhole) {
    TMainForm form;
    form.Show();
    SetWindowPos(form.Handle(), nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER);
    form.ShowStatus();
    const HWND info = form.Control("InfoLabel");
    const std::string whole = StatusLineText(info);
    ASSERT_TRUE(whole.starts_with("监听地址: ")) << whole;
    const std::vector<std::string> shown = StatusLineShown(info);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].ends_with("…")) << shown[0];
    EXPECT_LT(shown[0].size(), whole.size());
    EXPECT_EQ(StatusLineToolTip(info), whole);
}
