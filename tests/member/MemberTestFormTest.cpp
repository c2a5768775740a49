// The member-card test dialog over a scripted device, under Qt's offscreen platform.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

#include "gui/MessageDialogs.h"
#include "host/ProcessState.h"
#include "member/gui/MemberTestFormUnit.h"
#include "tests/gui/GuiFixture.h"
#include "tests/member/TestMember.h"

namespace {
using TCall = TTestMember::TCall;
}  // namespace

// Clicks through the member-card test dialog and compares the calls noted by the scripted device,
// the texts left in the controls and the messages recorded. Before each test init puts a fresh
// device into the global MemberDevice and sets up a fresh recorder, so nothing carries over. Each
// test builds its own dialog on the stack, so it is gone before cleanup frees the device. A click
// runs its handler before it returns, so results are compared right after it.
class TMemberTestFormTest : public QObject {
    Q_OBJECT
private slots:
    // Set once for all tests; the device error test expects this title as the caption of its
    // message.
    void initTestCase() { SetApplicationTitle(QStringLiteral("岚帆Tavo会员卡接口")); }
    void init() {
        FDevice = std::make_unique<TTestMember>();
        FMessages = std::make_unique<TMessageRecorder>();
        MemberDevice = FDevice.get();
    }
    // The global only borrows the device, so it is cleared before the owner lets the device go.
    void cleanup() {
        MemberDevice = nullptr;
        FMessages.reset();
        FDevice.reset();
    }

    void layoutFollowsTheDesign() {
        TMemberTestForm form;
        QCOMPARE(form.objectName(), QString("MemberTestForm"));
        QCOMPARE(form.windowTitle(), QString("测试"));
        QCOMPARE(form.size(), QSize(441, 311));
        // Equal minimum and maximum sizes are what keeps the dialog from being resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        const struct {
            QWidget* Control;
            QRect Place;
        } places[] = {
            {form.OpenPortBtn, {24, 16, 75, 25}},    {form.beepBtn, {160, 16, 75, 25}},
            {form.ClosePortBtn, {296, 16, 75, 25}},  {form.ChannelCmb, {150, 77, 169, 21}},
            {form.CardNoEdit, {150, 125, 169, 21}},  {form.PasswordEdit, {150, 165, 169, 21}},
            {form.ReadCardBtn, {78, 221, 75, 25}},   {form.WriteCardBtn, {182, 221, 75, 25}},
            {form.PrintCardBtn, {280, 221, 75, 25}},
        };
        for (const auto& p : places) QCOMPARE(p.Control->geometry(), p.Place);
        const QStringList captions = {form.OpenPortBtn->text(),  form.beepBtn->text(),
                                      form.ClosePortBtn->text(), form.ReadCardBtn->text(),
                                      form.WriteCardBtn->text(), form.PrintCardBtn->text()};
        QCOMPARE(captions, QStringList({"打开串口", "Beep", "关闭串口", "读卡", "写卡", "打印卡"}));
        const auto* type = form.findChild<QLabel*>("Label3");
        // QVERIFY leaves the test when it fails, so the null pointer is not used below.
        QVERIFY(type != nullptr);
        QCOMPARE(type->text(), QString("类型"));
        QCOMPARE(type->geometry(), QRect(94, 83, 32, 13));
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QString("卡号"));
        QCOMPARE(form.findChild<QLabel*>("Label1")->pos(), QPoint(94, 133));
        QCOMPARE(form.findChild<QLabel*>("Label2")->text(), QString("密码:"));
        QCOMPARE(form.findChild<QLabel*>("Label2")->pos(), QPoint(94, 173));

        QVERIFY(!form.ChannelCmb->isEditable());
        QCOMPARE(form.ChannelCmb->count(), 2);
        QCOMPARE(form.ChannelCmb->itemText(0), QString("酒店会员卡"));
        QCOMPARE(form.ChannelCmb->itemText(1), QString("岚帆联盟卡"));
        QCOMPARE(form.ChannelCmb->currentIndex(), 0);
        QVERIFY(form.CardNoEdit->text().isEmpty());
        QVERIFY(form.PasswordEdit->text().isEmpty());
        QCOMPARE(form.PasswordEdit->echoMode(), QLineEdit::Password);
        // The masking character is asked of the style, with the edit passed along because a style
        // may answer differently per widget.
        QCOMPARE(form.PasswordEdit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                       form.PasswordEdit),
                 int('*'));
        // family() gives the name that was requested, so this holds even where the font is not
        // installed.
        QCOMPARE(form.font().family(), QString("MS Sans Serif"));
        // Building the dialog must not touch the device; the port is opened by its button, not by
        // the constructor.
        QVERIFY(FDevice->Calls().empty());
    }

    // The index is the position in the combo box: the first item gives -1, the same value the
    // server uses for a request without a channel, and the second gives 11.
    void cardTypeGivesTheChannel_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("channel");
        QTest::newRow("hotel card") << 0 << -1;
        QTest::newRow("alliance card") << 1 << 11;
    }
    void cardTypeGivesTheChannel() {
        QFETCH(int, index);
        QFETCH(int, channel);
        TMemberTestForm form;
        QVERIFY(!form.ChannelCmb->isEditable());  // two fixed items, nothing typed
        form.ChannelCmb->setCurrentIndex(index);
        form.WriteCardBtn->click();
        form.ReadCardBtn->click();
        const auto calls = FDevice->Calls();
        // Checked before indexing: the write is calls[0], the read calls[1], and both must take
        // the channel from the same combo box.
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(calls[0].Channel, channel);
        QCOMPARE(calls[1].Channel, channel);
    }

    void writePassesTheTypedNumberAndThreeEmptyTexts_data() {
        QTest::addColumn<QString>("cardNo");
        QTest::newRow("empty") << QString();
        QTest::newRow("a number") << QString("M5 会员");
    }
    void writePassesTheTypedNumberAndThreeEmptyTexts() {
        QFETCH(QString, cardNo);
        TMemberTestForm form;
        form.CardNoEdit->setText(cardNo);
        FDevice->Result = false;  // not shown either way
        form.WriteCardBtn->click();
        // The channel is -1 because the combo box still stands on its first item. The number
        // crosses from QString as UTF-8, which the row with Chinese characters exercises.
        QCOMPARE(FDevice->Calls(),
                 std::vector<TCall>({{"WriteMemberCard", cardNo.toStdString(), "", "", "", false, -1}}));
        QCOMPARE(form.CardNoEdit->text(), cardNo);
        QVERIFY(FMessages->Shown().isEmpty());
    }

    void readFillsBothEditsAlsoAfterAFailure_data() {
        QTest::addColumn<bool>("result");
        QTest::newRow("read") << true;
        QTest::newRow("failed") << false;
    }
    void readFillsBothEditsAlsoAfterAFailure() {
        QFETCH(bool, result);
        TMemberTestForm form;
        form.ChannelCmb->setCurrentIndex(1);
        // Text typed beforehand shows whether a failed read really overwrites the edits or leaves
        // them alone.
        form.CardNoEdit->setText("typed");
        form.PasswordEdit->setText("typed");
        FDevice->Result = result;
        // TTestMember hands out its texts whatever Result says, so the failed row has to empty
        // them itself to act like a device that clears them.
        FDevice->CardNo = result ? "M1" : "";
        FDevice->Password = result ? "9999" : "";
        form.ReadCardBtn->click();
        // The dialog reads with the flag false, and 11 comes from the second item chosen above.
        QCOMPARE(FDevice->Calls(), std::vector<TCall>({{"ReadMemberCard", "", "", "", "", false, 11}}));
        QCOMPARE(form.CardNoEdit->text(), QString::fromStdString(FDevice->CardNo));
        QCOMPARE(form.PasswordEdit->text(), QString::fromStdString(FDevice->Password));
        QCOMPARE(form.ChannelCmb->currentText(), QString("岚帆联盟卡"));
        QVERIFY(FMessages->Shown().isEmpty());
    }

    // Neither the typed 12345 nor the chosen card type reaches the printer: the number is 88888888
    // and the text begins with a line break.
    void printAlwaysUsesTheFixedSample() {
        TMemberTestForm form;
        form.CardNoEdit->setText("12345");
        form.ChannelCmb->setCurrentIndex(1);
        form.PrintCardBtn->click();
        QCOMPARE(FDevice->Calls(),
                 std::vector<TCall>({{"PrintMemberCard", "88888888", "\r\n当前消费:100\r\n卡内余额:300"}}));
    }

    void portButtonsDriveTheDevice() {
        TMemberTestForm form;
        form.OpenPortBtn->click();
        form.beepBtn->click();
        form.ClosePortBtn->click();
        // Only the operation is named; the other fields compare at their defaults. The list also
        // fixes the order of the calls.
        QCOMPARE(FDevice->Calls(), std::vector<TCall>({{"Open"}, {"Beep"}, {"Close"}}));
    }

    // Enter in any control presses no button: only a click drives the device.
    void enterDrivesNothing() {
        TMemberTestForm form;
        PressEnterEverywhere(form);
        QCOMPARE(FDevice->Calls(), std::vector<TCall>{});
        QVERIFY(form.isVisible());
        // An editable combo box can add its text as a new item on Enter, so the count must still
        // be 2.
        QCOMPARE(form.ChannelCmb->count(), 2);
        // Enter in a dialog presses its default button, so no button may be one.
        for (QPushButton* button : form.findChildren<QPushButton*>()) QVERIFY(!button->isDefault());
    }

    void aDeviceErrorIsShownAndTheDialogStays() {
        TMemberTestForm form;
        form.show();
        // Set directly instead of through Script, since the click calls the device on this same
        // thread.
        FDevice->Throw = true;
        // Qt does not support exceptions that leave a slot, so the handler has to turn the error
        // into a message before the click returns.
        form.PrintCardBtn->click();
        QVERIFY(form.isVisible());
        QCOMPARE(FMessages->Shown().size(), 1);
        QCOMPARE(FMessages->Shown().first().Text, QString("会员卡机没有响应"));
        QCOMPARE(FMessages->Shown().first().Caption, QString("岚帆Tavo会员卡接口"));
        QCOMPARE(FMessages->Shown().first().Icon, TMessageIcon::Error);
    }

private:
    // Owns the device that MemberDevice points to between init and cleanup.
    std::unique_ptr<TTestMember> FDevice;
    std::unique_ptr<TMessageRecorder> FMessages;
};

// Supplies main and the application object that widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TMemberTestFormTest)
#include "MemberTestFormTest.moc"
