// The native door-lock option and test dialogs over the real settings, record store and virtual encoder,
// driven through their controls.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "base/DateTime.h"
#include "base/IniFile.h"
#include "base/PathText.h"
#include "doorlock/win/DoorlockTestFormUnit.h"
#include "doorlock/win/OptionFormUnit.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "tests/host/TodaysLog.h"
#include "tests/win/WinFormHome.h"
#include "win/StatusLine.h"
#include "win/WinApplication.h"

namespace {

const std::string DoorlockTitle = "岚帆Tavo门锁接口";
const std::string GuestCard = "00100201524031514202403171230";
const double OneSecond = 1.0 / 86400;

// The card number that the driver derives from card data: characters 4 to 19.
std::string CardNumberOf(const std::string& CardData) {
    return std::to_string(std::stoll(CardData.substr(3, 16)));
}

RECT ClientPlace(const TWinForm& Form, const char* Name) {
    RECT rect{};
    GetWindowRect(Form.Control(Name), &rect);
    MapWindowPoints(HWND_DESKTOP, Form.Handle(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

RECT Pixels(int Left, int Top, int Width, int Height) {
    return {ScalePixels(Left), ScalePixels(Top), ScalePixels(Left + Width), ScalePixels(Top + Height)};
}

bool operator==(const RECT& A, const RECT& B) {
    return A.left == B.left && A.top == B.top && A.right == B.right && A.bottom == B.bottom;
}

// The names of the controls in the order Tab takes the focus through them, from the first.
std::vector<std::string> TabOrder(TWinForm& Form, std::size_t Count) {
    std::vector<std::string> order{Form.FocusedName()};
    while (order.size() < Count) {
        Form.PressKey(order.back(), VK_TAB);
        order.push_back(Form.FocusedName());
    }
    return order;
}

void PutCard(const TWinFormHome& Home, TCardKind Kind, const std::string& Data = {}) {
    Home.Encoder().UpdateSlot(0, [&](TCardSlot& Slot) {
        if (Kind == TCardKind::None)
            Slot.Card = TCardKind::None, Slot.Data.clear();
        else
            Slot.Put(Kind, Data);
    });
}

}  // namespace

class TDoorlockFormsTest : public testing::Test {
protected:
    void SetUp() override { SetApplicationTitle(DoorlockTitle); }
    void TearDown() override { FHome.reset(); }
    // A fresh home with IniText: the one before goes first (one process state at a time).
    void MakeHome(const std::string& IniText = "") {
        FHome.reset();
        FHome = std::make_unique<TWinFormHome>(IniText);
    }
    std::unique_ptr<TWinFormHome> FHome;
};

TEST_F(TDoorlockFormsTest, TheOptionDialogFollowsTheDesign) {
    MakeHome();
    TOptionForm form;
    form.Show();
    EXPECT_EQ(form.Caption(), "澄石门锁QX-50接口配置");
    RECT client{};
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, ScalePixels(439));
    EXPECT_EQ(client.bottom, ScalePixels(208));
    EXPECT_EQ(GetWindow(form.Handle(), GW_OWNER), nullptr);
    EXPECT_TRUE(ClientPlace(form, "OKBtn") == Pixels(121, 163, 73, 23));
    EXPECT_TRUE(ClientPlace(form, "CancelBtn") == Pixels(258, 163, 73, 23));
    EXPECT_TRUE(ClientPlace(form, "AppPathEdt") == Pixels(121, 88, 305, 21));
    EXPECT_TRUE(ClientPlace(form, "Label1") == Pixels(48, 19, 65, 13));
    EXPECT_EQ(form.Text("Label2"), "端    口：");
    EXPECT_EQ(form.Text("Label4"), "门锁软件路径：");
    EXPECT_EQ(form.Text("Label5"), "例：C:\\Program Files\\Lockdesk\\Lockdesk");
    EXPECT_EQ(form.Items("PortNameCmb"),
              (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    EXPECT_EQ(GetWindowLongW(form.Control("PortNameCmb"), GWL_STYLE) & 3, CBS_DROPDOWNLIST);  // choose only
    EXPECT_EQ(GetWindowLongW(form.Control("DoorlockTypeCmb"), GWL_STYLE) & 3, CBS_DROPDOWN);  // any text
    EXPECT_EQ(form.Items("DoorlockTypeCmb"), std::vector<std::string>{"QX-50"});
    EXPECT_EQ(GetWindowLongW(form.Control("OKBtn"), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(TabOrder(form, 6), (std::vector<std::string>{"PortNameCmb", "OKBtn", "CancelBtn",
                                                           "DoorlockTypeCmb", "AppPathEdt", "PortNameCmb"}));
}

TEST_F(TDoorlockFormsTest, TheOptionDialogPreselectsWithoutLetterCaseAndSavesOnEnter) {
    MakeHome("PortName=com3\r\nDoorlockType=RF\r\nDbType=7\r\n");
    TOptionForm form;
    form.Show();
    EXPECT_EQ(form.Text("PortNameCmb"), "COM3");
    EXPECT_EQ(form.Text("DoorlockTypeCmb"), "RF");
    EXPECT_EQ(form.Text("AppPathEdt"), PathToUtf8(FHome->EncoderDir()));

    form.SetText("DoorlockTypeCmb", "QX-50");
    form.SetText("AppPathEdt", "D:\\门锁\\Lockdesk");
    form.PressKey("AppPathEdt", VK_RETURN);  // Enter presses OK
    EXPECT_EQ(form.ModalResult(), TModalResult::OK);
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(FHome->Messages.Shown(), (std::vector<TFormMessage>{{"请重新启动程序,以启用设置的参数！",
                                                                   "提示", TMessageIcon::Information}}));
    EXPECT_EQ(Option->PortName, "COM3");
    const TIniFile ini(FHome->OptionFile());
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", ""), "COM3");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DoorlockType", ""), "QX-50");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "AppPath", ""), "D:\\门锁\\Lockdesk");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DbType", ""), "7");
}

TEST_F(TDoorlockFormsTest, TheOptionDialogWithAnUnknownPortSelectsNothingAndStoresEmpty) {
    MakeHome("PortName=COM9\r\n");
    TOptionForm form;
    EXPECT_EQ(form.ItemIndex("PortNameCmb"), -1);
    form.Show();
    form.Click("OKBtn");
    EXPECT_EQ(TIniFile(FHome->OptionFile()).ReadString("DoorlockOption", "PortName", "(none)"), "");
}

TEST_F(TDoorlockFormsTest, TheOptionDialogsCancelAndEscAndCloseBoxStoreNothing) {
    for (const char* how : {"cancel button", "Esc", "close box"}) {
        SCOPED_TRACE(how);
        MakeHome("PortName=COM2\r\n");
        const std::string before = ReadFileBytes(FHome->OptionFile());
        TOptionForm form;
        form.Show();
        form.SetItemIndex("PortNameCmb", 4);
        form.SetText("DoorlockTypeCmb", "X");
        if (std::string(how) == "cancel button")
            form.Click("CancelBtn");
        else if (std::string(how) == "Esc")
            form.PressKey("AppPathEdt", VK_ESCAPE);
        else
            SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
        EXPECT_EQ(form.ModalResult(), TModalResult::Cancel);
        EXPECT_EQ(ReadFileBytes(FHome->OptionFile()), before);
        EXPECT_EQ(Option->PortName, "COM2");
        EXPECT_TRUE(FHome->Messages.Shown().empty());
    }
}

TEST_F(TDoorlockFormsTest, AnOptionSaveErrorIsShownAndKeepsTheDialog) {
    MakeHome();
    TOptionForm form;
    form.Show();
    Option->FileName = PathToUtf8(FHome->Home() / "missing" / "Option.ini");
    form.SetItemIndex("PortNameCmb", 1);
    form.Click("OKBtn");
    ASSERT_EQ(FHome->Messages.Shown().size(), 1u);
    EXPECT_EQ(FHome->Messages.Shown()[0].Caption, DoorlockTitle);
    EXPECT_EQ(FHome->Messages.Shown()[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(form.ModalResult(), TModalResult::None);
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(Option->PortName, "COM2");  // in memory all the same
}

TEST_F(TDoorlockFormsTest, TheTestDialogStartsWithFreshTimesAndTheDefaultRoom) {
    MakeHome();
    const TDateTime before = Now();
    TDoorlockTestForm form;
    const TDateTime after = Now();
    form.Show();
    EXPECT_EQ(form.Caption(), "测试");
    RECT client{};
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, ScalePixels(599));
    EXPECT_EQ(client.bottom, ScalePixels(394));
    EXPECT_EQ(GetWindow(form.Handle(), GW_OWNER), nullptr);
    EXPECT_TRUE(ClientPlace(form, "CheckInDateTimeTxt") == Pixels(160, 200, 121, 21));
    EXPECT_TRUE(ClientPlace(form, "IsCopyCheckBox") == Pixels(320, 256, 57, 17));
    EXPECT_TRUE(ClientPlace(form, "OutcomeLabel") == Pixels(96, 352, 403, 21));  // under the controls
    EXPECT_EQ(form.Text("RoomBuildingCodeTxt"), "00");
    EXPECT_EQ(form.Text("RoomFloorCodeTxt"), "01");
    EXPECT_EQ(form.Text("RoomNoTxt"), "01");
    EXPECT_FALSE(form.Checked("IsCopyCheckBox"));
    EXPECT_EQ(form.Text("CardNoTxt"), "");
    EXPECT_EQ(
        TabOrder(form, 13),
        (std::vector<std::string>{"OpenPortBtn", "ClosePortBtn", "CardNoTxt", "RoomNoTxt", "RoomFloorCodeTxt",
                                  "RoomBuildingCodeTxt", "ReadCardBtn", "WriteCardBtn", "EraseCardBtn",
                                  "CheckInDateTimeTxt", "CheckOutDateTimeTxt", "beepBtn", "IsCopyCheckBox"}));

    const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
    ASSERT_TRUE(std::regex_match(form.Text("CheckInDateTimeTxt"), shape)) << form.Text("CheckInDateTimeTxt");
    ASSERT_TRUE(std::regex_match(form.Text("CheckOutDateTimeTxt"), shape));
    const TDateTime checkIn = StrToDateTime(form.Text("CheckInDateTimeTxt"));
    const TDateTime checkOut = StrToDateTime(form.Text("CheckOutDateTimeTxt"));
    EXPECT_TRUE(checkIn >= before - 1.0 / 24 - OneSecond && checkIn <= after - 1.0 / 24);
    EXPECT_TRUE(checkOut >= before + 2 - OneSecond && checkOut <= after + 2);

    // The unchanged texts parse back.
    form.Click("WriteCardBtn");
    EXPECT_TRUE(FHome->Messages.Shown().empty());
    ASSERT_EQ(FHome->Device.Issues().size(), 1u);
    EXPECT_EQ(FHome->Device.Issues()[0].CheckIn, checkIn);
    EXPECT_EQ(FHome->Device.Issues()[0].CheckOut, checkOut);
}

// A write passes the typed room, times and copy box to the device, and a card written is recorded:
// the record of a failed write has the card number 0.
TEST_F(TDoorlockFormsTest, AWriteTakesTheTypedFieldsAndEveryWriteIsRecorded) {
    for (const bool cardOnEncoder : {true, false}) {
        SCOPED_TRACE(cardOnEncoder ? "a blank card" : "no card");
        MakeHome("SaveDoorlockRecord=1\r\n");
        if (!cardOnEncoder) PutCard(*FHome, TCardKind::None);
        TDoorlockTestForm form;
        form.Show();
        form.SetText("RoomBuildingCodeTxt", "1");
        form.SetText("RoomFloorCodeTxt", "2");
        form.SetText("RoomNoTxt", "15");
        form.SetText("CheckInDateTimeTxt", "2024-03-15 14:20:00");
        form.SetText("CheckOutDateTimeTxt", "2024-03-17 12:30:00");
        form.Click("IsCopyCheckBox");
        form.Click("WriteCardBtn");
        ASSERT_EQ(FHome->Device.Issues().size(), 1u);
        const TFakeDoorlock::TIssue issued = FHome->Device.Issues()[0];
        EXPECT_EQ(issued.Building + "|" + issued.Floor + "|" + issued.Room + "|" + issued.GuestName,
                  "1|2|15|Test");
        EXPECT_TRUE(issued.IsCopy);
        EXPECT_EQ(issued.CheckIn, StrToDateTime("2024-03-15 14:20:00"));
        EXPECT_EQ(issued.CheckOut, StrToDateTime("2024-03-17 12:30:00"));
        const TCardSlot slot = FHome->Encoder().ReadSlot(0);
        const std::string cardNo = cardOnEncoder ? CardNumberOf(slot.Data) : "0";
        if (cardOnEncoder) {
            EXPECT_EQ(slot.Data, "00100201524031514202403171230");
        }
        EXPECT_EQ(form.Text("CardNoTxt"), cardOnEncoder ? cardNo : "");
        EXPECT_EQ(
            FHome->Query("select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, LastCheckInTime, "
                         "CheckInTime, CheckOutTime from T_IssueCardRecord"),
            std::vector<std::string>{"|" + cardNo +
                                     "|1215|1|1|Test|2024-03-15 14:20:00|2024-03-15 14:20:00|"
                                     "2024-03-17 12:30:00"});
    }
}

TEST_F(TDoorlockFormsTest, UnreadableTimesAreShownAndNothingIsWritten) {
    MakeHome("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    TDoorlockTestForm form;
    form.Show();
    form.SetText("CheckInDateTimeTxt", "2024-13-45 10:00:00");
    form.SetText("CardNoTxt", "4711");
    form.Click("WriteCardBtn");
    ASSERT_EQ(FHome->Messages.Shown().size(), 1u);
    const TFormMessage& shown = FHome->Messages.Shown()[0];
    EXPECT_EQ(shown.Caption, DoorlockTitle);
    EXPECT_EQ(shown.Icon, TMessageIcon::Error);
    EXPECT_NE(shown.Text.find("不是有效的日期和时间"), std::string::npos) << shown.Text;
    // The status line says it too, in red; nothing was written.
    const HWND outcome = form.Control("OutcomeLabel");
    EXPECT_TRUE(StatusLineText(outcome).ends_with(shown.Text)) << StatusLineText(outcome);
    EXPECT_TRUE(StatusLineIsProblem(outcome));
    EXPECT_EQ(form.Text("CardNoTxt"), "4711");
    EXPECT_TRUE(FHome->Device.Calls().empty());
    EXPECT_EQ(FHome->Encoder().ReadSlot(0).Card, TCardKind::Blank);
    EXPECT_TRUE(FHome->Query("select * from T_Room").empty());
    EXPECT_TRUE(FHome->Query("select * from T_IssueCardRecord").empty());
}

// Enter in any control presses no button: only a click drives the encoder.
TEST_F(TDoorlockFormsTest, EnterInTheTestDialogDrivesNothing) {
    MakeHome();
    TDoorlockTestForm form;
    form.Show();
    for (const TControl& control : form.Layout().Controls) {
        if (!IsWindowEnabled(form.Control(control.Name)) ||
            !(GetWindowLongW(form.Control(control.Name), GWL_STYLE) & WS_TABSTOP))
            continue;
        form.PressKey(control.Name, VK_RETURN);
    }
    EXPECT_TRUE(FHome->Device.Calls().empty());
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(StatusLineText(form.Control("OutcomeLabel")), "");
    for (const char* button :
         {"OpenPortBtn", "ClosePortBtn", "ReadCardBtn", "WriteCardBtn", "EraseCardBtn", "beepBtn"})
        EXPECT_NE(GetWindowLongW(form.Control(button), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << button;
    EXPECT_EQ(FHome->Encoder().ReadSlot(0).Card, TCardKind::Blank);
}

// Each button's outcome in the status line under the controls: the time, then the device's log line
// (with the code's meaning), red for a failure; the number box follows writes and reads.
TEST_F(TDoorlockFormsTest, EachOutcomeShowsInTheStatusLine) {
    const struct {
        TCardKind Card;
        const char* Button;
        std::string Line;  // after the time; a trailing '*': the written card's number
        bool Failed;
        std::string Number;  // the number box afterwards ("-": as before, "*": the written card's)
    } cases[] = {
        {TCardKind::Blank, "WriteCardBtn", "发卡成功,卡号为:*", false, "*"},
        {TCardKind::None, "WriteCardBtn", "发卡失败 1（无卡）", true, ""},
        {TCardKind::Guest, "EraseCardBtn", "注销卡成功", false, "-"},
        {TCardKind::Staff, "EraseCardBtn", "注销卡失败: 6（不是新卡）", true, "-"},
        {TCardKind::Guest, "ReadCardBtn", "读卡成功,卡号为:20152403151420", false, "20152403151420"},
        {TCardKind::Blank, "ReadCardBtn", "读卡失败 7（是新卡）", true, ""},
        {TCardKind::Blank, "OpenPortBtn", "串口打开成功: COM1", false, "-"},
        {TCardKind::Blank, "ClosePortBtn", "串口已关闭", false, "-"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.Button) + " " + c.Line);
        MakeHome();
        PutCard(*FHome, c.Card, c.Card == TCardKind::Guest ? GuestCard : "");
        TDoorlockTestForm form;
        form.Show();
        form.SetText("CardNoTxt", "4711");  // an earlier card's
        form.Click(c.Button);
        EXPECT_TRUE(FHome->Messages.Shown().empty());
        const HWND outcome = form.Control("OutcomeLabel");
        const std::string shown = StatusLineText(outcome);
        ASSERT_TRUE(std::regex_search(shown, std::regex(R"(^\d\d:\d\d:\d\d )"))) << shown;
        if (c.Line.ends_with('*')) {
            const std::string written = CardNumberOf(FHome->Encoder().ReadSlot(0).Data);
            c.Line.back() = ' ';
            c.Line.pop_back();
            c.Line += written;
            if (c.Number == "*") c.Number = written;
        }
        EXPECT_EQ(shown.substr(9), c.Line);
        if (std::string(c.Button) != "ClosePortBtn") {  // the driver's own words: the day's last log line
            const std::string log = ReadTodaysLog(FHome->Home());
            EXPECT_TRUE(log.ends_with(" " + c.Line + "\r\n")) << log;
        }
        EXPECT_EQ(StatusLineIsProblem(outcome), c.Failed);
        EXPECT_EQ(form.Text("CardNoTxt"), c.Number == "-" ? "4711" : c.Number);
    }
}

TEST_F(TDoorlockFormsTest, ThePortBeepAndEraseButtonsDriveTheDevice) {
    MakeHome();
    PutCard(*FHome, TCardKind::Guest, GuestCard);
    TDoorlockTestForm form;
    form.Show();
    form.Click("ClosePortBtn");
    form.Click("ReadCardBtn");
    EXPECT_EQ(form.Text("CardNoTxt"), "");  // the port is closed
    EXPECT_TRUE(StatusLineText(form.Control("OutcomeLabel")).ends_with("读卡失败 4（串口通信错误）"));
    form.Click("OpenPortBtn");
    form.Click("beepBtn");
    form.Click("EraseCardBtn");
    EXPECT_EQ(FHome->Device.Calls(),
              (std::vector<std::string>{"Close", "ReadCard", "Open", "Beep", "EraseCard"}));
    EXPECT_EQ(FHome->Encoder().ReadSlot(0).Card, TCardKind::Blank);
    EXPECT_TRUE(FHome->Messages.Shown().empty());
}
