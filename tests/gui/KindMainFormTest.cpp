// The main window of the police, member-card and hand-tag kinds over scripted devices and the real
// listener: titles and start lines, and what Options, Test and About do for each kind.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <algorithm>

#include "app/KindList.h"
#include "hand/gui/HandTestFormUnit.h"
#include "host/InterfaceKind.h"
#include "host/ProcessState.h"
#include "host/gui/AboutFormUnit.h"
#include "host/gui/CheckPasswordFormUnit.h"
#include "host/gui/InterfaceKindWindow.h"
#include "host/gui/MainFormUnit.h"
#include "member/gui/MemberTestFormUnit.h"
#include "tests/app/KindHome.h"
#include "tests/gui/GuiFixture.h"
#include "tests/hand/TestHand.h"
#include "tests/member/TestMember.h"
#include "tests/police/TestPolice.h"

namespace {
const QString PoliceTitle = QStringLiteral("岚帆Tavo公安接口");

// A dialog whose centre is within a pixel or two of the main window's.
template <class T>
std::function<void(T&)> CheckCentredAndClose(bool& Centred) {
    return [&Centred](T& d) {
        // Both rectangles are in screen coordinates. The distance is |dx| + |dy|, which leaves
        // room for the rounding of integer centres: an offset of (1, -1) gives 2 and passes, (2,
        // 1) gives 3 and fails.
        const QPoint offset = d.geometry().center() - MainForm->geometry().center();
        Centred = offset.manhattanLength() <= 2;
        d.reject();
    };
}
}  // namespace

class TKindMainFormTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PrepareKindWindows(); }
    void init() {
        FHome = std::make_unique<TKindHome>();
        FMessages = std::make_unique<TMessageRecorder>();
        // Assigning the new devices frees those of the previous row. cleanup leaves them alive on
        // purpose of order: the slots pointing at them are cleared before the objects go.
        FPolice = std::make_unique<TTestPolice>();
        FMember = std::make_unique<TTestMember>();
        FHand = std::make_unique<TTestHand>();
    }
    // Qt Test calls this after a failed test as well, so a slot set by Register does not leak into
    // the next one.
    void cleanup() {
        FHome.reset();  // clears the slots
        FMessages.reset();
    }

    // The window rows are those of the kinds, at most one each, in the kinds' order, joined by number;
    // the four kinds of the program each have theirs.
    void everyKindHasOneWindowRow() {
        std::vector<std::int32_t> kinds, windows;
        for (const TInterfaceKind* kind : KindList()) {
            const TInterfaceKindWindow* window = FindInterfaceKindWindow(kind->Number);
            if (window == nullptr) continue;
            kinds.push_back(kind->Number);
            QVERIFY(FindInterfaceKind(window->Number) != nullptr);
            QVERIFY(!FindInterfaceKind(window->Number)->Title.empty());
        }
        for (const TInterfaceKindWindow* window : KindWindowList()) {
            windows.push_back(window->Number);
            QVERIFY(FindInterfaceKindWindow(window->Number) == window);
        }
        QCOMPARE(windows, kinds);
        for (const std::int32_t number : {1, 2, 3, 4}) QVERIFY(FindInterfaceKindWindow(number) != nullptr);
    }

    // Qt Test pairs a slot with the one named like it plus _data and runs the test once for each
    // row that one adds.
    void startShowsTheKindsTitleAndServesItsPort_data() { KindRows(); }

    void startShowsTheKindsTitleAndServesItsPort() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, startLine);
        QFETCH(QString, request);
        QFETCH(QString, answer);
        // The kind and its device are set before the window is built, because title, start line
        // and listener are all checked straight after construction.
        Register(kind);
        TMainForm form;
        QCOMPARE(form.windowTitle(), title);
        QCOMPARE(ApplicationTitle(), title);
        QCOMPARE(form.InfoMemo->toPlainText(), startLine);
        const std::string served = AnswerOf(FHome->Port(kind), request.toStdString());
        // Only the start of the answer is compared, as the rows give just its opening elements.
        // The full answer is printed on failure.
        QVERIFY2(QString::fromStdString(served).startsWith(answer), served.c_str());
        QCOMPARE(AnswerOf(FHome->Port(1), request.toStdString()),
                 std::string());  // nobody on the door-lock port
        QVERIFY(FMessages->Shown().isEmpty());
    }

    void optionsShowTheDevicesOptionsAfterThePassword_data() { KindRows(); }
    void optionsShowTheDevicesOptionsAfterThePassword() {
        QFETCH(int, kind);
        Register(kind);
        TMainForm form;
        {
            // EnterPassword cancels the prompt that stays open after the wrong text, so trigger()
            // returns and the device must have shown nothing.
            TDialogAnswer<TCheckPasswordForm> refused(EnterPassword("wrong"));
            form.OptionAction->trigger();
            QVERIFY(refused.Answered());
            QCOMPARE(OptionsShown(kind), 0);
        }
        TDialogAnswer<TCheckPasswordForm> prompt(EnterPassword("tesvik"));
        form.OptionAction->trigger();
        QVERIFY(prompt.Answered());
        // The count covers the whole test, so 1 also confirms that the refused attempt added
        // nothing.
        QCOMPARE(OptionsShown(kind), 1);
    }

    void aboutNamesTheKind_data() { KindRows(); }
    void aboutNamesTheKind() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        Register(kind);
        TMainForm form;
        QStringList texts;
        // The texts are only collected here and compared after trigger(): a failing QCOMPARE
        // returns from the function it stands in, which would be the lambda and not the test.
        TDialogAnswer<TAboutForm> about([&](TAboutForm& d) {
            texts << d.windowTitle() << d.lblAppTitle->text() << d.lblVersion->text();
            d.btnOK->click();
        });
        form.AboutAction->trigger();
        QVERIFY(about.Answered());
        QCOMPARE(texts, QStringList({"关于 " + title, title, "版本 1.0.0.0"}));
    }

    void withoutADeviceTestAndOptionsDoNothing_data() { KindRows(); }
    void withoutADeviceTestAndOptionsDoNothing() {
        QFETCH(int, kind);
        // Sets the number without calling Register, so the kind is chosen while its device slot
        // stays empty.
        InterfaceKind = kind;
        TMainForm form;
        // These two watchers stay armed across both actions. Should a test dialog open after all,
        // it is closed and noted, and the test fails instead of hanging.
        TDialogAnswer<THandTestForm> hand([](THandTestForm& d) { d.reject(); });
        TDialogAnswer<TMemberTestForm> member([](TMemberTestForm& d) { d.reject(); });
        {
            // The block ends this watcher before Options is triggered. Its timer would otherwise
            // still be polling and could take the prompt meant for the next one.
            TDialogAnswer<TCheckPasswordForm> unexpected(EnterPassword("tesvik"));
            form.TestAction->trigger();
            QVERIFY(!unexpected.Answered());
        }
        {
            // The password is asked for even without a device; it is what follows the accepted
            // prompt that must not happen.
            TDialogAnswer<TCheckPasswordForm> prompt(EnterPassword("tesvik"));
            form.OptionAction->trigger();
            QVERIFY(prompt.Answered());
        }
        QVERIFY(!hand.Answered());
        QVERIFY(!member.Answered());
        QVERIFY(FMessages->Shown().isEmpty());
    }

    void testOpensTheMemberCardDialogOverTheWindow() {
        Register(3);
        TMainForm form;
        form.show();
        form.move(40, 30);  // away from the screen's centre, where a dialog without a parent would go
        bool centred = false;
        // Armed only to show that Test asks for no password; if a prompt appeared, it would be
        // answered and the check below would fail.
        TDialogAnswer<TCheckPasswordForm> unexpected(EnterPassword("tesvik"));
        TDialogAnswer<TMemberTestForm> test(CheckCentredAndClose<TMemberTestForm>(centred));
        form.TestAction->trigger();
        QVERIFY(test.Answered());
        QVERIFY(centred);
        QVERIFY(!unexpected.Answered());
        // Opening and closing the dialog must not send the device any operation by itself.
        QVERIFY(FMember->Calls().empty());
    }

    void testOpensTheHandTagDialogOverTheWindow() {
        Register(4);
        TMainForm form;
        form.show();
        form.move(40, 30);  // away from the screen's centre, where a dialog without a parent would go
        bool centred = false;
        TDialogAnswer<TCheckPasswordForm> unexpected(EnterPassword("tesvik"));
        // centred starts as false and is written only from inside the dialog, so it cannot pass
        // unless the dialog was really seen.
        TDialogAnswer<THandTestForm> test(CheckCentredAndClose<THandTestForm>(centred));
        form.TestAction->trigger();
        QVERIFY(test.Answered());
        QVERIFY(centred);
        QVERIFY(!unexpected.Answered());
        QVERIFY(FHand->Calls().empty());
    }

    void policeTestShowsTheCurrentGuest() {
        Register(2);
        TMainForm form;
        TDialogAnswer<TCheckPasswordForm> unexpected(EnterPassword("tesvik"));
        form.TestAction->trigger();
        QVERIFY(!unexpected.Answered());
        QCOMPARE(FPolice->Reads(), 1);
        // The size is checked before first() is called, since a mismatch leaves the test here and
        // first() needs a list that is not empty.
        QCOMPARE(FMessages->Shown().size(), 1);
        const auto& shown = FMessages->Shown().first();
        QCOMPARE(shown.Caption, PoliceTitle);
        QCOMPARE(shown.Icon, TMessageIcon::None);
        // The whole text is compared, so element order counts, as does the format: EnterTime
        // carries date and time, Birthday the date alone.
        QCOMPARE(
            shown.Text,
            QString("<Guest><RoomNo>0815</RoomNo><EnterTime>2024-03-15 14:30:00</EnterTime>"
                    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>李雷</Name>"
                    "<Nationality>中国</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
                    "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
                    "<Address>北京市东城区</Address><Birthday>1990-01-01</Birthday></Guest>"));
    }

    void policeTestWithoutARecordSaysSo() {
        // The device stays registered and only its record is emptied. That sets this case apart
        // from a missing device, where Test shows no message at all.
        FPolice->Guest.reset();
        Register(2);
        TMainForm form;
        form.TestAction->trigger();
        QCOMPARE(FMessages->Shown().size(), 1);
        const auto& shown = FMessages->Shown().first();
        QCOMPARE(shown.Caption, PoliceTitle);
        QCOMPARE(shown.Text, QString("身份证阅读器当前没有客人资料。"));
        QCOMPARE(shown.Icon, TMessageIcon::Information);
    }

    void policeTestShowsARecordItCannotRenderAsAnError() {
        // GenderID is text in the record but is rendered as a number, so "M" cannot be converted.
        // The failure has to arrive as an error message, with the main window still open.
        FPolice->Guest->GenderID = "M";
        Register(2);
        TMainForm form;
        form.show();
        form.TestAction->trigger();
        QVERIFY(form.isVisible());
        QCOMPARE(FMessages->Shown().size(), 1);
        const auto& shown = FMessages->Shown().first();
        QCOMPARE(shown.Caption, PoliceTitle);
        QCOMPARE(shown.Text, QStringLiteral("'M' 不是有效的整数"));
        QCOMPARE(shown.Icon, TMessageIcon::Error);
    }

private:
    // One table serves all the data slots, and a test fetches just the columns it needs. The
    // values of a row must follow the order and types of the addColumn calls, and QFETCH finds
    // them by these names.
    static void KindRows() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("startLine");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("answer");
        // The police request is plain text, not XML, and is still answered with the current guest.
        QTest::newRow("police") << 2 << PoliceTitle << QString("公安接口监听服务器已经启动...")
                                << QString("hello")
                                << QString("<PoliceResponse><Guest><RoomNo>0815</RoomNo>");
        QTest::newRow("member card")
            << 3 << QString("岚帆Tavo会员卡接口") << QString("会员卡接口监听服务器已经启动...")
            << QString("<r type=\"PrintMemberCard\"><a/><b>1</b><c>x</c></r>")
            << QString("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>");
        QTest::newRow("hand tag") << 4 << QString("岚帆Tavo手牌接口")
                                  << QString("手牌接口监听服务器已经启动...")
                                  << QString("<r type=\"ReadHand\"/>")
                                  << QString(
                                         "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>");
    }

    // The slots take plain pointers and the unique_ptr members keep ownership, so a device must
    // outlive its stay in the slot. Slots of other kinds are not touched.
    void Register(int Kind) {
        InterfaceKind = Kind;
        switch (Kind) {
            case 2:
                PoliceDevice = FPolice.get();
                break;
            case 3:
                MemberDevice = FMember.get();
                break;
            case 4:
                HandDevice = FHand.get();
                break;
        }
    }
    // The police device keeps its own counter, while the other two are counted from their call
    // lists. Any kind except 2 and 3 is read from the hand-tag device.
    int OptionsShown(int Kind) const {
        switch (Kind) {
            case 2:
                return FPolice->Options();
            case 3: {
                // The list is held in a local so that begin() and end() belong to the same
                // container.
                const auto calls = FMember->Calls();
                return static_cast<int>(
                    std::count_if(calls.begin(), calls.end(),
                                  [](const TTestMember::TCall& c) { return c.Operation == "ShowOptions"; }));
            }
            default: {
                const auto calls = FHand->Calls();
                return static_cast<int>(std::count(calls.begin(), calls.end(), "ShowOptions"));
            }
        }
    }

    // Empty until the first init. Register and OptionsShown dereference or hand out the devices
    // below, so they may be called only from within a test.
    std::unique_ptr<TKindHome> FHome;
    std::unique_ptr<TMessageRecorder> FMessages;
    std::unique_ptr<TTestPolice> FPolice;
    std::unique_ptr<TTestMember> FMember;
    std::unique_ptr<TTestHand> FHand;
};

// Creates the application object before the test class runs, which widgets need, and returns the
// result of the tests as the exit code.
QTEST_MAIN(TKindMainFormTest)
#include "KindMainFormTest.moc"
