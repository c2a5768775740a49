// The native forms of the hand-tag, member-card and police kinds over scripted devices: the two test
// dialogs, what the main window's Test and Options do for each kind, and the device-folder dialog over the
// real Option.ini.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <regex>

#include "base/DateTime.h"
#include "base/IniFile.h"
#include "base/PathText.h"
#include "hand/VirtualHand.h"
#include "hand/win/HandTestFormUnit.h"
#include "host/ProcessState.h"
#include "host/win/DeviceFolderForm.h"
#include "host/win/MainFormUnit.h"
#include "member/win/MemberTestFormUnit.h"
#include "tests/hand/TestHand.h"
#include "tests/member/TestMember.h"
#include "tests/police/TestPolice.h"
#include "tests/win/WinFormHome.h"
#include "win/WinApplication.h"

namespace {

const double OneSecond = 1.0 / 86400;

// Whether Dialog's centre is within a pixel or two of Window's.
bool CentredOn(HWND Dialog, HWND Window) {
    RECT d{}, w{};
    GetWindowRect(Dialog, &d);
    GetWindowRect(Window, &w);
    return std::abs((d.left + d.right) - (w.left + w.right)) <= 4 &&
           std::abs((d.top + d.bottom) - (w.top + w.bottom)) <= 4;
}

// Presses Enter in every control of Form that takes the focus.
void PressEnterEverywhere(TWinForm& Form) {
    for (const TControl& control : Form.Layout().Controls)
        if (IsWindowEnabled(Form.Control(control.Name)) &&
            (GetWindowLongW(Form.Control(control.Name), GWL_STYLE) & WS_TABSTOP))
            Form.PressKey(control.Name, VK_RETURN);
}

std::vector<std::string> Operations(const std::vector<TTestMember::TCall>& Calls) {
    std::vector<std::string> operations;
    for (const auto& call : Calls) operations.push_back(call.Operation);
    return operations;
}

}  // namespace

class TKindFormsTest : public testing::Test {
protected:
    void SetUp() override {
        FHome = std::make_unique<TWinFormHome>();
        HandDevice = &FHand;
        MemberDevice = &FMember;
        PoliceDevice = &FPolice;
    }
    void TearDown() override { FHome.reset(); }

    TTestHand FHand;
    TTestMember FMember;
    TTestPolice FPolice;
    std::unique_ptr<TWinFormHome> FHome;
};

TEST_F(TKindFormsTest, TheHandTagTestDialogFollowsTheDesign) {
    const TDateTime before = Now();
    THandTestForm form(nullptr);
    const TDateTime after = Now();
    form.Show();
    EXPECT_EQ(form.Caption(), "测试");
    RECT client{};
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, ScalePixels(599));
    EXPECT_EQ(client.bottom, ScalePixels(394));
    const std::pair<const char*, const char*> texts[] = {{"OpenPortBtn", "打开串口"},
                                                         {"beepBtn", "Beep"},
                                                         {"ClosePortBtn", "关闭串口"},
                                                         {"WriteCardBtn", "写卡"},
                                                         {"IsCopyCheckBox", "复制"},
                                                         {"ReadCardBtn", "读卡"},
                                                         {"EraseCardBtn", "销卡"},
                                                         {"Label1", "卡号"},
                                                         {"Label2", "楼号:"},
                                                         {"Label3", "楼层:"},
                                                         {"Label4", "房号:"},
                                                         {"Label7", "起始时间："},
                                                         {"Label8", "到"},
                                                         {"RoomBuildingCodeTxt", "00"},
                                                         {"RoomFloorCodeTxt", "01"},
                                                         {"RoomNoTxt", "01"},
                                                         {"HandNoTxt", ""}};
    for (const auto& [name, text] : texts) EXPECT_EQ(form.Text(name), text) << name;
    const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
    ASSERT_TRUE(std::regex_match(form.Text("CheckInDateTimeTxt"), shape));
    const TDateTime start = StrToDateTime(form.Text("CheckInDateTimeTxt"));
    const TDateTime end = StrToDateTime(form.Text("CheckOutDateTimeTxt"));
    EXPECT_TRUE(start >= before - 1.0 / 24 - OneSecond && start <= after - 1.0 / 24);
    EXPECT_TRUE(end >= before + 2 - OneSecond && end <= after + 2);
    EXPECT_TRUE(FHand.Calls().empty());  // opening touches no device
}

TEST_F(TKindFormsTest, TheHandTagButtonsDriveTheDeviceAndOnlyReadShowsANumber) {
    THandTestForm form(nullptr);
    form.Show();
    form.SetText("HandNoTxt", "typed");
    for (const char* button : {"OpenPortBtn", "beepBtn", "WriteCardBtn", "EraseCardBtn", "ClosePortBtn"})
        form.Click(button);
    EXPECT_EQ(FHand.Calls(), (std::vector<std::string>{"Open", "Beep", "IssueHand", "EraseHand", "Close"}));
    EXPECT_EQ(form.Text("HandNoTxt"), "typed");
    FHand.Number = "手牌7";
    form.Click("ReadCardBtn");
    EXPECT_EQ(form.Text("HandNoTxt"), "手牌7");
    FHand.Result = false;  // a failed read shows what the device returned
    FHand.Number = "";
    form.Click("ReadCardBtn");
    EXPECT_EQ(form.Text("HandNoTxt"), "");
    EXPECT_TRUE(FHome->Messages.Shown().empty());
}

TEST_F(TKindFormsTest, EnterInTheKindsTestDialogsDrivesNothing) {
    THandTestForm hand(nullptr);
    hand.Show();
    PressEnterEverywhere(hand);
    EXPECT_TRUE(hand.Visible());
    TMemberTestForm member(nullptr);
    member.Show();
    PressEnterEverywhere(member);
    EXPECT_TRUE(member.Visible());
    EXPECT_TRUE(FHand.Calls().empty());
    EXPECT_TRUE(FMember.Calls().empty());
}

TEST_F(TKindFormsTest, ADeviceErrorIsShownAndTheDialogStays) {
    SetApplicationTitle("岚帆Tavo手牌接口");
    THandTestForm form(nullptr);
    form.Show();
    form.SetText("HandNoTxt", "H-1");
    FHand.Throw = true;
    form.Click("ReadCardBtn");
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.Text("HandNoTxt"), "H-1");
    EXPECT_EQ(FHome->Messages.Shown(),
              (std::vector<TFormMessage>{{"手牌机没有响应", "岚帆Tavo手牌接口", TMessageIcon::Error}}));
}

TEST_F(TKindFormsTest, TheMemberCardTypeIsMinusOneOnlyForTheHotelsOwnCard) {
    TMemberTestForm form(nullptr);
    form.Show();
    EXPECT_EQ(form.Items("ChannelCmb"), (std::vector<std::string>{"酒店会员卡", "岚帆联盟卡"}));
    EXPECT_EQ(form.Text("ChannelCmb"), "酒店会员卡");
    EXPECT_EQ(SendMessageW(form.Control("PasswordEdit"), EM_GETPASSWORDCHAR, 0, 0), L'*');
    form.Click("WriteCardBtn");  // an empty card number
    form.SetItemIndex("ChannelCmb", 1);
    form.SetText("CardNoEdit", "M1");
    form.Click("WriteCardBtn");
    form.SetText("ChannelCmb", "别的卡");
    form.Click("WriteCardBtn");
    const std::vector<TTestMember::TCall> calls = FMember.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (TTestMember::TCall{"WriteMemberCard", "", "", "", "", false, -1}));
    EXPECT_EQ(calls[1], (TTestMember::TCall{"WriteMemberCard", "M1", "", "", "", false, 11}));
    EXPECT_EQ(calls[2].Channel, 11);
}

TEST_F(TKindFormsTest, AMemberReadOverwritesBothEditsAndPrintAlwaysUsesTheSampleCard) {
    TMemberTestForm form(nullptr);
    form.Show();
    form.SetText("CardNoEdit", "typed");
    form.SetText("PasswordEdit", "x");
    FMember.Result = false;
    form.Click("ReadCardBtn");
    EXPECT_EQ(form.Text("CardNoEdit"), "M20240001");
    EXPECT_EQ(form.Text("PasswordEdit"), "8642");
    EXPECT_EQ(form.Text("ChannelCmb"), "酒店会员卡");
    form.Click("PrintCardBtn");
    for (const char* button : {"OpenPortBtn", "beepBtn", "ClosePortBtn"}) form.Click(button);
    const std::vector<TTestMember::TCall> calls = FMember.Calls();
    EXPECT_EQ(Operations(calls),
              (std::vector<std::string>{"ReadMemberCard", "PrintMemberCard", "Open", "Beep", "Close"}));
    EXPECT_EQ(calls[0].Channel, -1);
    EXPECT_EQ(calls[1].CardNo, "88888888");
    EXPECT_EQ(calls[1].Text1, "\r\n当前消费:100\r\n卡内余额:300");
}

// The main window of each kind: its title, Test without a password (a dialog centred on the window, or
// the police kind's guest record in a box), and Options after it (the device's own dialog).
TEST_F(TKindFormsTest, EachKindsMainWindowTestsAndShowsOptionsForItsDevice) {
    const struct {
        int Kind;
        const char* Title;
        const char* TestForm;  // null: a box
    } kinds[] = {
        {4, "岚帆Tavo手牌接口", "HandTestForm"},
        {3, "岚帆Tavo会员卡接口", "MemberTestForm"},
        {2, "岚帆Tavo公安接口", nullptr},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.Title);
        FHome->Messages.Clear();
        InterfaceKind = kind.Kind;
        TMainForm form;
        form.Show();
        EXPECT_EQ(form.Caption(), kind.Title);
        TFormAnswers answers;
        bool centred = false;
        if (kind.TestForm != nullptr)
            answers.Answer(kind.TestForm,
                           [&](TWinForm& Test) { centred = CentredOn(Test.Handle(), form.Handle()); });
        form.ChooseMenuItem("T1");
        if (kind.TestForm != nullptr) {
            EXPECT_EQ(answers.Shown(), std::vector<std::string>{kind.TestForm});
            EXPECT_TRUE(centred);
        } else {
            EXPECT_TRUE(answers.Shown().empty());
            ASSERT_EQ(FHome->Messages.Shown().size(), 1u);
            EXPECT_EQ(FHome->Messages.Shown()[0].Caption, kind.Title);
            EXPECT_NE(FHome->Messages.Shown()[0].Text.find("李雷"), std::string::npos);
            EXPECT_EQ(FPolice.Reads(), 1);
        }
        answers.Answer("CheckPasswordForm", EnterPassword("tesvik"));
        form.ChooseMenuItem("OptionMenuItem");  // the scripted device's own ShowOptions
        EXPECT_EQ(answers.Shown().back(), "CheckPasswordForm");
    }
    EXPECT_EQ(FHand.Calls(), std::vector<std::string>{"ShowOptions"});
    EXPECT_EQ(Operations(FMember.Calls()), std::vector<std::string>{"ShowOptions"});
}

// The virtual devices' option dialog: the folder that Option.ini holds, saved at once on OK (Enter),
// nothing on Cancel.
TEST_F(TKindFormsTest, TheDeviceFolderDialogShowsAndSavesTheFolder) {
    WriteFileBytes(FHome->OptionFile(),
                   ReadFileBytes(FHome->OptionFile()) + "[HandOption]\r\nFolder=hand\r\n");
    {
        TDeviceFolderForm form(HandFolderDialog);
        form.Show();
        EXPECT_EQ(form.Caption(), "手牌接口配置");
        EXPECT_EQ(form.Text("FolderEdt"), "hand");
        EXPECT_EQ(form.FocusedName(), "FolderEdt");
        form.SetText("FolderEdt", "D:\\手牌");
        form.Click("CancelBtn");
        EXPECT_EQ(TIniFile(FHome->OptionFile()).ReadString("HandOption", "Folder", ""), "hand");
        EXPECT_TRUE(FHome->Messages.Shown().empty());
    }
    TDeviceFolderForm form(HandFolderDialog);
    form.Show();
    form.SetText("FolderEdt", "D:\\手牌");
    form.PressKey("FolderEdt", VK_RETURN);
    EXPECT_EQ(form.ModalResult(), TModalResult::OK);
    EXPECT_EQ(TIniFile(FHome->OptionFile()).ReadString("HandOption", "Folder", ""), "D:\\手牌");
    EXPECT_EQ(FHome->Messages.Shown(), (std::vector<TFormMessage>{{"请重新启动程序,以启用设置的参数！",
                                                                   "提示", TMessageIcon::Information}}));
}
