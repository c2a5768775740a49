// What the main window does, without a toolkit: its actions, menus and tool bar, the kind's title, the
// administrator password before Options, the change of the password and closing, what Test, Options and
// About open for each kind, and the listener it owns, driven through a front end that records what it
// is asked to show. The password prompt it shows is the prompt's own logic.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/InterfaceKind.h"
#include "host/MainFormLogic.h"
#include "host/PasswordFormLogic.h"
#include "host/ProcessState.h"
#include "tests/app/FormHome.h"
#include "tests/app/KindHome.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/hand/TestHand.h"
#include "tests/integration/ServeTestSupport.h"
#include "tests/member/TestMember.h"
#include "tests/police/TestPolice.h"

namespace {

const std::string DoorlockTitle = "岚帆Tavo门锁接口";
const TFormMessage WrongPassword{"密码错误 ！", "提示", TMessageIcon::Error};

// A front end that shows nothing: it notes each request, and its password prompt types Attempts one after
// the other through the prompt's logic, then cancels.
class TFakeFrontEnd : public TMainFormFrontEnd, public TStatusSink {
public:
    void SetTitle(const std::string& Title) override { Calls.push_back("SetTitle " + Title); }
    bool AskAdminPassword() override {
        Calls.push_back("AskAdminPassword");
        for (const std::string& text : Attempts) {
            const TFormReply reply = CheckPasswordForm::btnOKClick(text);
            Boxes.insert(Boxes.end(), reply.Boxes.begin(), reply.Boxes.end());
            if (reply.Close) return true;
        }
        return false;
    }
    void ShowChangePasswordForm() override { Calls.push_back("ShowChangePasswordForm"); }
    void ShowAboutForm() override { Calls.push_back("ShowAboutForm"); }
    void ShowTestForm() override { Calls.push_back("ShowTestForm"); }
    void ShowMessage(const TFormMessage& Box) override { Boxes.push_back(Box); }
    void RequestClose() override {
        Calls.push_back("RequestClose");
        Closed = Logic->FormCloseQuery();
    }
    void AppendStatusLine(const std::string& Line) override { Memo.push_back(Line); }

    std::vector<std::string> Attempts;  // typed into the prompt; none: cancelled at once
    std::vector<std::string> Calls;
    std::vector<TFormMessage> Boxes;  // shown, the prompt's own included
    std::vector<std::string> Memo;
    TMainFormLogic* Logic = nullptr;
    bool Closed = false;
};

std::vector<std::string> Names(std::span<const TMainItemRow> Items) {
    std::vector<std::string> names;
    for (const TMainItemRow& item : Items)
        names.push_back(item.Action ? MainActionRow(*item.Action).Name : std::string("-") + item.Name);
    return names;
}

}  // namespace

class MainFormLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = std::make_unique<TKindHome>();
        FLogic = std::make_unique<TMainFormLogic>(FFront, FFront, std::chrono::milliseconds(50));
        FFront.Logic = FLogic.get();
        Register(1);
    }
    void TearDown() override {
        FLogic.reset();
        FHome.reset();  // empties the slots
    }

    void Register(int Kind) {
        InterfaceKind = Kind;
        switch (Kind) {
            case 1:
                Doorlock = &FDoorlock;
                break;
            case 2:
                PoliceDevice = &FPolice;
                break;
            case 3:
                MemberDevice = &FMember;
                break;
            case 4:
                HandDevice = &FHand;
                break;
        }
    }
    int OptionsShown(int Kind) const {
        switch (Kind) {
            case 1:
                return FDoorlock.Count("ShowOptions");
            case 2:
                return FPolice.Options();
            case 3: {
                const auto calls = FMember.Calls();
                return int(std::count_if(calls.begin(), calls.end(), [](const TTestMember::TCall& c) {
                    return c.Operation == "ShowOptions";
                }));
            }
            default: {
                const auto calls = FHand.Calls();
                return int(std::count(calls.begin(), calls.end(), "ShowOptions"));
            }
        }
    }

    std::unique_ptr<TKindHome> FHome;
    TFakeFrontEnd FFront;
    std::unique_ptr<TMainFormLogic> FLogic;
    TFakeDoorlock FDoorlock;  // counts what the window's actions reach of it
    TTestPolice FPolice;
    TTestMember FMember;
    TTestHand FHand;
};

TEST_F(MainFormLogicTest, MenusAndToolBarListTheActionsInTheirOrder) {
    std::vector<std::string> menus, captions;
    std::vector<std::vector<std::string>> items;
    for (const TMainMenuRow& menu : MainMenu()) {
        menus.push_back(menu.Name);
        captions.push_back(menu.Caption);
        items.push_back(Names(menu.Items));
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"FileMenu", "ToolMenu", "HelpMenu"}));
    EXPECT_EQ(captions, (std::vector<std::string>{"文件(&F)", "工具(&T)", "帮助(&H)"}));
    EXPECT_EQ(
        items,
        (std::vector<std::vector<std::string>>{
            {"ExitAction"}, {"OptionAction", "TestAction", "-N1", "ChangePasswordAction"}, {"AboutAction"}}));
    EXPECT_EQ(Names(MainToolBar()),
              (std::vector<std::string>{"OptionAction", "ChangePasswordAction", "-ToolButton1", "AboutAction",
                                        "-ToolButton2", "ExitAction"}));
    std::vector<std::string> buttons;
    for (const TMainItemRow& item : MainToolBar()) buttons.push_back(item.Name);
    EXPECT_EQ(buttons, (std::vector<std::string>{"OptionButton", "ChangePasswordButton", "ToolButton1",
                                                 "HelpButton", "ToolButton2", "ExitButton"}));
}

// Each action's row, and its password flag against what running the action with a refused prompt does.
TEST_F(MainFormLogicTest, EachActionAsksThePasswordAsItsRowSays) {
    struct TCase {
        TMainAction Action;
        const char* Name;
        const char* Caption;
        int Image;
        bool AsksPassword;
    };
    const TCase cases[] = {
        {TMainAction::Exit, "ExitAction", "退出(&X)", 3, true},
        {TMainAction::Option, "OptionAction", "选项(&O)...", 0, true},
        {TMainAction::ChangePassword, "ChangePasswordAction", "更改管理员密码(&C)", 1, true},
        {TMainAction::About, "AboutAction", "关于(&A)...", 2, false},
        {TMainAction::Test, "TestAction", "测试(&T)", -1, false},
    };
    ASSERT_EQ(MainActions().size(), std::size(cases));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TMainActionRow& row = MainActionRow(c.Action);
        EXPECT_EQ(std::string(row.Name), c.Name);
        EXPECT_EQ(std::string(row.Caption), c.Caption);
        EXPECT_EQ(row.ImageIndex, c.Image);
        EXPECT_EQ(row.AsksPassword, c.AsksPassword);
        FFront.Calls.clear();
        FFront.Attempts = {"wrong"};
        FLogic->Execute(c.Action);
        const bool asked =
            std::find(FFront.Calls.begin(), FFront.Calls.end(), "AskAdminPassword") != FFront.Calls.end();
        EXPECT_EQ(asked, c.AsksPassword);
    }
    EXPECT_FALSE(FFront.Closed);
    EXPECT_EQ(FDoorlock.Count("ShowOptions"), 0);
}

// Every route that closes the window asks the password: blanks around it pass, another letter case
// does not; a refusal says so and keeps the window; a cancelled prompt says nothing.
TEST_F(MainFormLogicTest, ClosingAsksThePassword) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Attempts;
        bool Closes;
        std::size_t Refusals;
    };
    const TCase cases[] = {
        {"cancelled", {}, false, 0},
        {"wrong", {"tesvi"}, false, 1},
        {"other letter case", {"TESVIK"}, false, 1},
        {"blanks around the right one", {"  tesvik\t"}, true, 0},
        {"right after a wrong one", {"x", "tesvik"}, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FFront.Boxes.clear();
        FFront.Attempts = c.Attempts;
        EXPECT_EQ(FLogic->FormCloseQuery(), c.Closes);
        FFront.Attempts = c.Attempts;
        FLogic->Execute(TMainAction::Exit);
        EXPECT_EQ(FFront.Closed, c.Closes);
        EXPECT_EQ(FFront.Boxes, std::vector<TFormMessage>(2 * c.Refusals, WrongPassword));
    }
}

TEST_F(MainFormLogicTest, OptionsAndThePasswordChangeOnlyAfterTheRightPassword) {
    FFront.Attempts = {"wrong"};
    FLogic->Execute(TMainAction::Option);
    FLogic->Execute(TMainAction::ChangePassword);
    EXPECT_EQ(FDoorlock.Count("ShowOptions"), 0);
    EXPECT_EQ(FFront.Calls, (std::vector<std::string>{"AskAdminPassword", "AskAdminPassword"}));

    FFront.Calls.clear();
    FFront.Attempts = {"tesvik"};
    FLogic->Execute(TMainAction::Option);
    FLogic->Execute(TMainAction::ChangePassword);
    EXPECT_EQ(FDoorlock.Count("ShowOptions"), 1);
    EXPECT_EQ(FFront.Calls,
              (std::vector<std::string>{"AskAdminPassword", "AskAdminPassword", "ShowChangePasswordForm"}));
}

TEST_F(MainFormLogicTest, AboutAndTestOpenWithoutThePassword) {
    FLogic->Execute(TMainAction::About);
    FLogic->Execute(TMainAction::Test);
    EXPECT_EQ(FFront.Calls, (std::vector<std::string>{"ShowAboutForm", "ShowTestForm"}));
    EXPECT_TRUE(FFront.Boxes.empty());
}

// Test and Options of every kind: the kind's dialog or box with its device, nothing without one.
TEST_F(MainFormLogicTest, TestAndOptionsFollowTheKindAndItsDevice) {
    for (const int kind : {1, 2, 3, 4}) {
        SCOPED_TRACE(kind);
        InterfaceKind = kind;
        Doorlock = nullptr, PoliceDevice = nullptr, MemberDevice = nullptr, HandDevice = nullptr;
        FFront.Calls.clear();
        FFront.Boxes.clear();
        FFront.Attempts = {"tesvik"};
        FLogic->Execute(TMainAction::Test);
        FLogic->Execute(TMainAction::Option);
        EXPECT_EQ(FFront.Calls, std::vector<std::string>{"AskAdminPassword"});
        EXPECT_TRUE(FFront.Boxes.empty());

        Register(kind);
        FFront.Calls.clear();
        FLogic->Execute(TMainAction::Option);
        EXPECT_EQ(OptionsShown(kind), 1);
        FLogic->Execute(TMainAction::Test);
        if (kind == 2) {
            EXPECT_EQ(FPolice.Reads(), 1);
            EXPECT_EQ(FFront.Boxes.size(), 1u);
            EXPECT_EQ(FFront.Calls, std::vector<std::string>{"AskAdminPassword"});
        } else {
            EXPECT_EQ(FFront.Calls, (std::vector<std::string>{"AskAdminPassword", "ShowTestForm"}));
        }
    }
}

// The police kind's Test shows the reader's record as its Guest element, with the texts as they are,
// under the application title; or that there is none; or why it cannot be shown.
TEST_F(MainFormLogicTest, PoliceTestShowsTheCurrentGuest) {
    Register(2);
    FPolice.Guest->Address = "北京 <东城区> & 西城";
    FLogic->Execute(TMainAction::Test);
    FPolice.Guest.reset();
    FLogic->Execute(TMainAction::Test);
    FPolice.Guest = TGuest{};
    FPolice.Guest->GenderID = "M";
    FLogic->Execute(TMainAction::Test);
    FPolice.Throw = true;
    FLogic->Execute(TMainAction::Test);
    EXPECT_EQ(FFront.Boxes,
              (std::vector<TFormMessage>{
                  {"<Guest><RoomNo>0815</RoomNo><EnterTime>2024-03-15 14:30:00</EnterTime>"
                   "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>李雷</Name>"
                   "<Nationality>中国</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
                   "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
                   "<Address>北京 <东城区> & 西城</Address><Birthday>1990-01-01</Birthday></Guest>",
                   "", TMessageIcon::None},
                  {"身份证阅读器当前没有客人资料。", "", TMessageIcon::Information},
                  ErrorBox("'M' 不是有效的整数"),
                  ErrorBox("身份证阅读器没有响应")}));
    EXPECT_TRUE(FFront.Calls.empty());
}

TEST_F(MainFormLogicTest, AnErrorOfAnActionIsShownInTheErrorBox) {
    FDoorlock.Throws["ShowOptions"] = "串口设置无法读取";
    FFront.Attempts = {"tesvik"};
    FLogic->Execute(TMainAction::Option);
    EXPECT_EQ(FFront.Boxes, std::vector<TFormMessage>{ErrorBox("串口设置无法读取")});
    // The window goes on: the next action runs.
    FLogic->Execute(TMainAction::About);
    EXPECT_EQ(FFront.Calls.back(), "ShowAboutForm");
}

// The start: the formats, the kind's title, the listener with its single start line; the stop ends it.
TEST_F(MainFormLogicTest, StartSetsTheTitleAndStartsTheListener) {
    const std::vector<TFormMessage> boxes = FLogic->FormCreate();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(FFront.Calls, std::vector<std::string>{"SetTitle " + DoorlockTitle});
    EXPECT_EQ(FFront.Memo, std::vector<std::string>{"门锁接口监听服务器已经启动..."});
    EXPECT_FALSE(FLogic->PortRetry());
    const std::string read = DoorRequest("ReadCard");
    EXPECT_EQ(AnswerOf(FHome->Port(1), read).substr(0, 14), "<DoorResponse>");
    FLogic->FormDestroy();
    EXPECT_EQ(AnswerOf(FHome->Port(1), read), "");
    EXPECT_TRUE(FFront.Boxes.empty());
}

TEST_F(MainFormLogicTest, EveryKindHasItsTitle) {
    const std::pair<int, const char*> titles[] = {
        {1, "岚帆Tavo门锁接口"}, {2, "岚帆Tavo公安接口"}, {3, "岚帆Tavo会员卡接口"}, {4, "岚帆Tavo手牌接口"}};
    for (const auto& [kind, title] : titles) {
        SCOPED_TRACE(kind);
        InterfaceKind = kind;
        FFront.Calls.clear();
        TMainFormLogic logic(FFront, FFront);
        EXPECT_TRUE(logic.FormCreate().empty());
        EXPECT_EQ(FFront.Calls, std::vector<std::string>{std::string("SetTitle ") + title});
        logic.FormDestroy();
    }
}

// A kind this program does not have: the designed caption stays, and the error box says why nothing
// listens.
TEST_F(MainFormLogicTest, AKindWithoutARowStartsNoListener) {
    InterfaceKind = 9;
    EXPECT_EQ(FLogic->FormCreate(), std::vector<TFormMessage>{ErrorBox("接口类型 9 没有监听服务器")});
    EXPECT_TRUE(FFront.Calls.empty());
    EXPECT_FALSE(FLogic->PortRetry());
    FLogic->FormDestroy();
}

// A port that another program holds: the error box, and tries until it is free; then it serves.
TEST_F(MainFormLogicTest, ATakenPortIsTriedAgainUntilItIsFree) {
    TPortHolder holder(FHome->Port(1));
    const std::vector<TFormMessage> boxes = FLogic->FormCreate();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(boxes[0].Caption, "");
    EXPECT_EQ(FLogic->PortRetry(), std::chrono::milliseconds(50));
    EXPECT_FALSE(FLogic->RetryPort());
    holder.Release();
    EXPECT_TRUE(FLogic->RetryPort());
    EXPECT_FALSE(FLogic->PortRetry());
    EXPECT_EQ(FFront.Memo.back(),
              "端口 " + std::to_string(FHome->Port(1)) + " 已空出，门锁接口监听服务器已经启动...");
    EXPECT_EQ(AnswerOf(FHome->Port(1), DoorRequest("ReadCard")).substr(0, 14), "<DoorResponse>");
    FLogic->FormDestroy();
}
