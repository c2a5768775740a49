// encbench's native window over the virtual encoder library (ICDLL.dll beside the program): a lock-system
// folder in a temporary folder, and a working folder of its own whose GBK info.ini names it. Message boxes
// are recorded instead of shown.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "encbench/BenchInfo.h"
#include "encbench/win/Unit1.h"
#include "tests/base/TempDir.h"
#include "tests/encbench/BenchFolders.h"
#include "win/MessageBoxes.h"
#include "win/StatusLine.h"
#include "win/WinApplication.h"

namespace fs = std::filesystem;

namespace {

SYSTEMTIME At(int Year, int Month, int Day, int Hour, int Minute) {
    SYSTEMTIME time{};
    time.wYear = WORD(Year), time.wMonth = WORD(Month), time.wDay = WORD(Day);
    time.wHour = WORD(Hour), time.wMinute = WORD(Minute);
    return time;
}

std::string Shown(const SYSTEMTIME& Time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", Time.wYear, Time.wMonth, Time.wDay,
                  Time.wHour, Time.wMinute);
    return text;
}

}  // namespace

class TEncbenchFormTest : public testing::Test, protected TBenchFolders {
protected:
    void SetUp() override {
        Root = FRoot.Path();
        MakeFolders();
        FStart = fs::current_path();
        fs::current_path(WorkDir());  // .\info.ini is the working folder's
        SetApplicationTitle("encbench");
    }
    void TearDown() override { fs::current_path(FStart); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const TFormMessage& box : FMessages.Shown()) texts.push_back(box.Text);
        return texts;
    }

    TTempDir FRoot;
    fs::path FStart;
    TMessageRecorder FMessages;
};

TEST_F(TEncbenchFormTest, TheWindowFollowsTheDesign) {
    fs::remove(InfoIni());
    TForm1 form;
    form.Show();
    EXPECT_EQ(form.Caption(), DefaultBenchCaption);
    RECT client{};
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, ScalePixels(285));
    EXPECT_EQ(client.bottom, ScalePixels(240));
    const auto style = GetWindowLongW(form.Handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(GetWindowLongW(form.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);  // on the task bar
    for (const char* row : {"Edit1", "Edit2", "Edit3"}) EXPECT_EQ(form.Text(row), "1") << row;
    EXPECT_EQ(form.Text("Edit4"), "");
    EXPECT_FALSE(form.Enabled("Edit4"));
    const std::pair<const char*, const char*> labels[] = {
        {"Label1", "房号"},     {"Label2", "楼号"},     {"Label3", "楼层"},        {"Label4", "卡号"},
        {"Label5", "开始时间"}, {"Label6", "结束时间"}, {"BOpenPort", "打开串口"}, {"BRead", "读卡"},
        {"BWrite", "写卡"},     {"BCancel", "注销"},    {"BClossPort", "关闭串口"}};
    for (const auto& [name, text] : labels) EXPECT_EQ(form.Text(name), text) << name;
    // The pickers show a card valid from now for two days.
    const SYSTEMTIME start = form.Moment("DateTimePicker1"), end = form.Moment("DateTimePicker2");
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(start.wYear * 10000 + start.wMonth * 100 + start.wDay,
              now.wYear * 10000 + now.wMonth * 100 + now.wDay);
    EXPECT_NE(Shown(end), Shown(start));
    EXPECT_EQ(Slot().Beeps, 0);  // opening the window touches no port
}

TEST_F(TEncbenchFormTest, TheCaptionComesFromGbkInfoIni) {
    WriteInfo("[sys]\r\ncaption=前台发卡机\r\n");
    TForm1 form;
    EXPECT_EQ(form.Caption(), "前台发卡机");
}

// Open, write a card of the typed codes and the pickers' validity, and read it back into the fields.
TEST_F(TEncbenchFormTest, AWrittenCardReadsBackIntoTheFields) {
    TForm1 form;
    form.Show();
    form.Click("BOpenPort");
    EXPECT_EQ(Slot().Beeps, 1);  // a good open sounds the encoder
    form.SetText("Edit2", "1");
    form.SetText("Edit3", "2");
    form.SetText("Edit1", "15");
    form.SetMoment("DateTimePicker1", At(2024, 3, 15, 0, 0));
    form.SetMoment("DateTimePicker3", At(2000, 1, 1, 14, 20));
    form.SetMoment("DateTimePicker2",
                   At(2024, 3, 17, 9, 9));  // its time of day gives way to the time picker's
    form.SetMoment("DateTimePicker4", At(2000, 1, 1, 12, 30));
    form.Click("BWrite");
    EXPECT_EQ(Texts(), std::vector<std::string>{"写卡成功"});
    EXPECT_EQ(Slot().Data, "00100201524031514202403171230");
    const std::string outcome = StatusLineText(form.Control("OutcomeLabel"));
    EXPECT_TRUE(std::regex_search(outcome, std::regex(R"(^\d\d:\d\d:\d\d 发卡成功)"))) << outcome;
    EXPECT_FALSE(StatusLineIsProblem(form.Control("OutcomeLabel")));

    FMessages.Clear();
    for (const char* edit : {"Edit1", "Edit2", "Edit3"}) form.SetText(edit, "9");
    form.Click("BRead");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"读卡成功", "00100201524031514202403171230"}));
    EXPECT_EQ(form.Text("Edit1"), "015");
    EXPECT_EQ(form.Text("Edit2"), "001");
    EXPECT_EQ(form.Text("Edit3"), "002");
    EXPECT_EQ(form.Text("Edit4"), std::to_string(Slot().Serial));  // the number the library returns
    EXPECT_EQ(Shown(form.Moment("DateTimePicker1")), "2024-03-15 14:20");
    EXPECT_EQ(Shown(form.Moment("DateTimePicker4")), "2024-03-17 12:30");
}

TEST_F(TEncbenchFormTest, ABlankCardShowsItsNumberOnly) {
    TForm1 form;
    form.Show();
    form.Click("BOpenPort");
    form.Click("BRead");
    EXPECT_EQ(Texts(), std::vector<std::string>{"是新卡"});
    EXPECT_EQ(form.Text("Edit4"), std::to_string(Slot().Serial));
    EXPECT_TRUE(StatusLineIsProblem(form.Control("OutcomeLabel")));
}

TEST_F(TEncbenchFormTest, ACodeThatIsNoNumberStopsTheWriteBeforeTheLibrary) {
    TForm1 form;
    form.Show();
    form.Click("BOpenPort");
    form.SetText("Edit1", "房间");
    form.Click("BWrite");
    ASSERT_EQ(FMessages.Shown().size(), 1u);
    EXPECT_EQ(FMessages.Shown()[0].Caption, "encbench");
    EXPECT_EQ(FMessages.Shown()[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(Slot().Card, TCardKind::Blank);
    EXPECT_TRUE(StatusLineIsProblem(form.Control("OutcomeLabel")));
}

// Enter in any control presses no button: only a click drives the encoder.
TEST_F(TEncbenchFormTest, EnterDrivesNothing) {
    TForm1 form;
    form.Show();
    for (const TControl& control : form.Layout().Controls)
        if (IsWindowEnabled(form.Control(control.Name)) &&
            (GetWindowLongW(form.Control(control.Name), GWL_STYLE) & WS_TABSTOP))
            form.PressKey(control.Name, VK_RETURN);
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(FMessages.Shown().empty());
    EXPECT_EQ(Slot().Beeps, 0);
    EXPECT_EQ(Slot().Card, TCardKind::Blank);
}
