// The kit of the native forms: controls at their pixels in tab order, what Enter, Esc, Tab and the close
// box do, the password character, Chinese text both ways, message boxes with one OK button and the
// application title, modality, the main thread's jobs and the status line's cut text and tooltip.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "win/MessageBoxes.h"
#include "win/StatusLine.h"
#include "win/WinApplication.h"
#include "win/WinForm.h"
#include "win/WinText.h"

namespace {

const TControl Controls[] = {
    {"Label1", TControlKind::Label, "名称：", 10, 12, 60, 13},
    {"NameEdt", TControlKind::Edit, "", 80, 8, 150, 21},
    {"SecretEdt", TControlKind::PasswordEdit, "", 80, 36, 150, 21},
    {"KindCmb", TControlKind::ListCombo, "", 80, 64, 150, 21},
    {"CopyBox", TControlKind::CheckBox, "复制", 80, 92, 60, 17},
    {"OKBtn", TControlKind::Button, "确定", 40, 120, 75, 25},
    {"CancelBtn", TControlKind::Button, "取消", 130, 120, 75, 25},
    {"Line", TControlKind::StatusLine, "", 10, 152, 120, 16},
};
const char* const TabOrder[] = {"NameEdt", "SecretEdt", "KindCmb", "CopyBox", "OKBtn", "CancelBtn"};

// A dialog whose Enter and Esc press its buttons, and one whose buttons only a click presses.
const TFormLayout DialogLayout = {"KitForm", "测试窗口", 250,        180, TFormPosition::ScreenCentre,
                                  Controls,  "OKBtn",    "CancelBtn"};
const TFormLayout DeviceLayout = {"DeviceForm", "设备", 250, 180, TFormPosition::ScreenCentre,
                                  Controls,     "",     ""};

// A form with its clicks counted.
struct TCountingForm : TWinForm {
    explicit TCountingForm(const TFormLayout& Layout, HWND Owner = nullptr) : TWinForm(Layout, Owner) {
        OnClick("OKBtn", [this] { ++OK; });
        OnClick("CancelBtn", [this] {
            ++Cancelled;
            Close(TModalResult::Cancel);
        });
    }
    int OK = 0;
    int Cancelled = 0;
};

RECT PlaceIn(HWND Parent, HWND Control) {
    RECT rect{};
    GetWindowRect(Control, &rect);
    MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The visible dialog-class window of the thread that is no form of the kit: a message box.
BOOL CALLBACK FindBox(HWND Window, LPARAM Found) {
    wchar_t name[32] = L"";
    GetClassNameW(Window, name, 32);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(Window) ||
        GetPropW(Window, L"KeybridgeForm") != nullptr)
        return TRUE;
    *reinterpret_cast<HWND*>(Found) = Window;
    return FALSE;
}

// Runs Check from inside the next message box, which it then closes; Seen says whether one came.
struct TBoxWatch {
    static inline std::function<void(HWND)> Check;
    static inline bool Seen = false;
    static void CALLBACK Tick(HWND, UINT, UINT_PTR Timer, DWORD) {
        HWND box = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
        if (box == nullptr) return;
        KillTimer(nullptr, Timer);
        Seen = true;
        Check(box);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
};

}  // namespace

TEST(WinKitTest, ControlsSitAtTheirPixelsInAClientAreaOfTheGivenSize) {
    TCountingForm form(DialogLayout);
    form.Show();
    RECT client{};
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, ScalePixels(250));
    EXPECT_EQ(client.bottom, ScalePixels(180));
    for (const TControl& control : Controls) {
        if (control.Kind == TControlKind::ListCombo) continue;  // its window holds the drop-down list too
        const RECT rect = PlaceIn(form.Handle(), form.Control(control.Name));
        EXPECT_EQ(rect.left, ScalePixels(control.Left)) << control.Name;
        EXPECT_EQ(rect.top, ScalePixels(control.Top)) << control.Name;
        EXPECT_EQ(rect.right - rect.left, ScalePixels(control.Width)) << control.Name;
        EXPECT_EQ(rect.bottom - rect.top, ScalePixels(control.Height)) << control.Name;
    }
    EXPECT_EQ(form.Caption(), "测试窗口");
    EXPECT_EQ(form.Text("Label1"), "名称：");
}

TEST(WinKitTest, TabWalksTheControlsInTheirTableOrder) {
    TCountingForm form(DialogLayout);
    form.Show();
    EXPECT_EQ(form.FocusedName(), TabOrder[0]);  // the first as the form shows
    for (std::size_t i = 0; i < std::size(TabOrder); ++i) {
        form.PressKey(TabOrder[i], VK_TAB);
        EXPECT_EQ(form.FocusedName(), TabOrder[(i + 1) % std::size(TabOrder)]) << "after " << TabOrder[i];
    }
}

TEST(WinKitTest, EnterPressesTheEnterButtonAndEscTheCancelButton) {
    TCountingForm form(DialogLayout);
    form.Show();
    form.PressKey("NameEdt", VK_RETURN);
    form.PressKey("CopyBox", VK_RETURN);
    EXPECT_EQ(form.OK, 2);
    EXPECT_TRUE(form.Visible());  // the handler decides
    form.PressKey("NameEdt", VK_ESCAPE);
    EXPECT_EQ(form.Cancelled, 1);
    EXPECT_EQ(form.ModalResult(), TModalResult::Cancel);
    EXPECT_FALSE(form.Visible());

    form.Show();
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);  // the close box
    EXPECT_EQ(form.Cancelled, 2);
}

TEST(WinKitTest, EnterPressesNoButtonWhereTheFormHasNoEnterButton) {
    TCountingForm form(DeviceLayout);
    form.Show();
    for (const char* name : TabOrder) form.PressKey(name, VK_RETURN);
    EXPECT_EQ(form.OK, 0);
    EXPECT_EQ(form.Cancelled, 0);
    EXPECT_TRUE(form.Visible());
    form.Click("OKBtn");  // a click still does
    EXPECT_EQ(form.OK, 1);
    form.PressKey("NameEdt", VK_ESCAPE);  // and Esc closes it, pressing no button
    EXPECT_EQ(form.Cancelled, 0);
    EXPECT_FALSE(form.Visible());
}

TEST(WinKitTest, TextsGoBothWaysInChineseAndAPasswordShowsStars) {
    TCountingForm form(DialogLayout);
    const std::string text = "房间 0101 – 客人";
    form.SetText("NameEdt", text);
    EXPECT_EQ(form.Text("NameEdt"), text);
    wchar_t wide[64] = L"";
    GetWindowTextW(form.Control("NameEdt"), wide, 64);
    EXPECT_EQ(std::wstring(wide), L"房间 0101 – 客人");
    EXPECT_EQ(SendMessageW(form.Control("SecretEdt"), EM_GETPASSWORDCHAR, 0, 0), L'*');
    form.SetText("SecretEdt", "tesvik");
    EXPECT_EQ(form.Text("SecretEdt"), "tesvik");

    const char* const items[] = {"COM1", "COM2"};
    form.SetItems("KindCmb", items);
    EXPECT_EQ(form.ItemIndex("KindCmb"), -1);
    form.SetItemIndex("KindCmb", 1);
    EXPECT_EQ(form.Text("KindCmb"), "COM2");
    form.Click("CopyBox");
    EXPECT_TRUE(form.Checked("CopyBox"));
}

TEST(WinKitTest, AnErrorOfAHandlerIsShownInTheErrorBoxWithTheApplicationTitle) {
    SetApplicationTitle("岚帆Tavo门锁接口");
    TMessageRecorder boxes;
    TCountingForm form(DeviceLayout);
    form.OnClick("OKBtn", [] { throw std::runtime_error("串口通信错误"); });
    form.Show();
    form.Click("OKBtn");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0], (TFormMessage{"串口通信错误", "岚帆Tavo门锁接口", TMessageIcon::Error}));
    EXPECT_TRUE(form.Visible());
}

TEST(WinKitTest, AMessageBoxHasItsCaptionItsTextAndOneOKButton) {
    SetApplicationTitle("岚帆Tavo门锁接口");
    for (const TFormMessage& shown : {TFormMessage{"密码错误 ！", "提示", TMessageIcon::Error},
                                      TFormMessage{"写卡成功", "", TMessageIcon::Information}}) {
        std::wstring caption, texts;
        bool ok = false, cancel = true;
        TBoxWatch::Seen = false;
        TBoxWatch::Check = [&](HWND Box) {
            wchar_t text[256] = L"";
            GetWindowTextW(Box, text, 256);
            caption = text;
            ok = GetDlgItem(Box, IDOK) != nullptr;
            cancel = GetDlgItem(Box, IDCANCEL) != nullptr || GetDlgItem(Box, IDNO) != nullptr;
            for (HWND child = GetWindow(Box, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                GetWindowTextW(child, text, 256);
                texts += std::wstring(text) + L"|";
            }
        };
        SetTimer(nullptr, 0, 20, TBoxWatch::Tick);
        ShowMessageBox(nullptr, shown);
        ASSERT_TRUE(TBoxWatch::Seen);
        EXPECT_EQ(Narrow(caption), shown.Caption.empty() ? "岚帆Tavo门锁接口" : shown.Caption);
        EXPECT_NE(texts.find(Wide(shown.Text)), std::wstring::npos) << Narrow(texts);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(cancel);
    }
}

TEST(WinKitTest, AModalFormKeepsTheOtherWindowsFromInputUntilItCloses) {
    TCountingForm owner(DialogLayout);
    owner.Show();
    TCountingForm dialog(DeviceLayout, owner.Handle());
    bool ownerEnabled = true;
    TWinForm::SetShownHook([&](TWinForm& Form) {
        ownerEnabled = IsWindowEnabled(owner.Handle()) != FALSE;
        EXPECT_EQ(&Form, &dialog);
        Form.Click("OKBtn");  // left open: cancelled
    });
    EXPECT_EQ(dialog.ShowModal(), TModalResult::Cancel);
    TWinForm::SetShownHook(nullptr);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
    EXPECT_EQ(dialog.OK, 1);
    EXPECT_FALSE(dialog.Visible());
}

TEST(WinKitTest, JobsOfOtherThreadsRunInTheMainThreadsLoop) {
    TCountingForm form(DeviceLayout);
    std::vector<bool> onMain;
    // Posted from another thread, the job waits for the loop, which runs it on the main thread.
    TWinForm::SetShownHook([&](TWinForm& Form) {
        std::thread([&] {
            TWinApplication::RunOnMainThread([&] {
                onMain.push_back(OnMainThread());
                Form.SetText("NameEdt", "from the listener");
                Form.Close(TModalResult::OK);
            });
        }).join();
        EXPECT_TRUE(onMain.empty());
        ProcessWaitingMessages();
    });
    EXPECT_EQ(form.ShowModal(), TModalResult::OK);
    TWinForm::SetShownHook(nullptr);
    EXPECT_EQ(onMain, std::vector<bool>{true});
    EXPECT_EQ(form.Text("NameEdt"), "from the listener");

    bool ran = false;
    TWinApplication::RunOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);  // at once on the main thread
}

TEST(WinKitTest, AStopRequestClosesTheModalFormWithCancelAndEndsTheOuterLoopsToo) {
    TCountingForm form(DeviceLayout);
    TWinForm::SetShownHook([&](TWinForm&) {
        std::thread([] { TWinApplication::Quit(); }).join();
        EXPECT_FALSE(ProcessWaitingMessages());
    });
    EXPECT_EQ(form.ShowModal(), TModalResult::Cancel);
    TWinForm::SetShownHook(nullptr);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // left for the outer loop
}

TEST(WinKitTest, AStatusLineCutsEachLineToItsWidthAndTooltipsTheWhole) {
    TCountingForm form(DeviceLayout);
    form.Show();
    const HWND line = form.Control("Line");
    SetStatusLineText(line, "短");
    EXPECT_EQ(StatusLineShown(line), std::vector<std::string>{"短"});
    EXPECT_EQ(StatusLineToolTip(line), "短");

    const std::string longLine = "门锁发卡器: 库 ICDLL.dll，端口 COM1，串口通信错误（4），请检查发卡器的连接";
    SetStatusLineText(line, longLine + "\n第二行");
    const std::vector<std::string> shown = StatusLineShown(line);
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_TRUE(shown[0].ends_with("…")) << shown[0];
    EXPECT_TRUE(longLine.starts_with(shown[0].substr(0, shown[0].size() - std::string("…").size())));
    EXPECT_LT(shown[0].size(), longLine.size());
    EXPECT_EQ(shown[1], "第二行");
    EXPECT_EQ(StatusLineToolTip(line), longLine + "\n第二行");
    EXPECT_EQ(StatusLineText(line), longLine + "\n第二行");

    SetStatusLineText(line, "x", "全部问题");
    EXPECT_EQ(StatusLineToolTip(line), "全部问题");
    EXPECT_FALSE(StatusLineIsProblem(line));
    ShowStatusLineAsProblem(line, true);
    EXPECT_TRUE(StatusLineIsProblem(line));
}
