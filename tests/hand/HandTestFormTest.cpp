// The hand-tag test dialog over a scripted device, under Qt's offscreen platform.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "base/DateTime.h"
#include "gui/MessageDialogs.h"
#include "hand/gui/HandTestFormUnit.h"
#include "host/ProcessState.h"
#include "tests/gui/GuiFixture.h"
#include "tests/hand/TestHand.h"

namespace {
// TDateTime counts in days, so a second is 1/86400. It is the tolerance for times shown without
// fractions.
const double OneSecond = 1.0 / 86400;
}  // namespace

// Each test gets a fresh device and message recorder. The dialog reaches the device through the
// global HandDevice, so a test changes its script directly and then clicks; no server thread is
// involved, and no lock is needed.
class THandTestFormTest : public QObject {
    Q_OBJECT
private slots:
    // Process-wide settings, made once before the first test: the date formats shape the dialog's
    // time fields, and the title is the caption expected on its error message.
    void initTestCase() {
        SetProcessDateTimeFormats();
        SetApplicationTitle(QStringLiteral("岚帆Tavo手牌接口"));
    }
    void init() {
        FDevice = std::make_unique<TTestHand>();
        FMessages = std::make_unique<TMessageRecorder>();
        // HandDevice only borrows the device; FDevice keeps the ownership.
        HandDevice = FDevice.get();
    }
    // The global is cleared first, so that it never points at a destroyed device.
    void cleanup() {
        HandDevice = nullptr;
        FMessages.reset();
        FDevice.reset();
    }

    void layoutFollowsTheDesign() {
        THandTestForm form;
        QCOMPARE(form.objectName(), QString("HandTestForm"));
        QCOMPARE(form.windowTitle(), QString("测试"));
        QCOMPARE(form.size(), QSize(599, 394));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog, which its
        // absolute control positions rely on.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        const struct {
            QWidget* Control;
            QRect Place;
        } places[] = {
            {form.OpenPortBtn, {144, 24, 75, 25}},          {form.beepBtn, {280, 24, 75, 25}},
            {form.ClosePortBtn, {424, 24, 75, 25}},         {form.RoomBuildingCodeTxt, {160, 152, 71, 21}},
            {form.RoomFloorCodeTxt, {280, 152, 71, 21}},    {form.RoomNoTxt, {424, 152, 71, 21}},
            {form.CheckInDateTimeTxt, {160, 200, 121, 21}}, {form.CheckOutDateTimeTxt, {336, 200, 121, 21}},
            {form.WriteCardBtn, {424, 248, 75, 25}},        {form.IsCopyCheckBox, {320, 256, 57, 17}},
            {form.HandNoTxt, {160, 304, 121, 21}},          {form.ReadCardBtn, {320, 304, 75, 25}},
            {form.EraseCardBtn, {424, 304, 75, 25}},
        };
        for (const auto& p : places) QCOMPARE(p.Control->geometry(), p.Place);
        const QStringList captions = {form.OpenPortBtn->text(),    form.beepBtn->text(),
                                      form.ClosePortBtn->text(),   form.WriteCardBtn->text(),
                                      form.IsCopyCheckBox->text(), form.ReadCardBtn->text(),
                                      form.EraseCardBtn->text()};
        QCOMPARE(captions, QStringList({"打开串口", "Beep", "关闭串口", "写卡", "复制", "读卡", "销卡"}));
        const struct {
            const char* Name;
            QString Text;
            QPoint Place;
        } labels[] = {{"Label1", "卡号", {104, 312}},      {"Label2", "楼号:", {104, 152}},
                      {"Label3", "楼层:", {248, 152}},     {"Label4", "房号:", {392, 152}},
                      {"Label7", "起始时间：", {96, 200}}, {"Label8", "到", {304, 200}}};
        for (const auto& l : labels) {
            // The labels are looked up by object name, so these names are part of what the test
            // fixes. The null check must come before the label is used, and names the missing one.
            const auto* label = form.findChild<QLabel*>(l.Name);
            QVERIFY2(label != nullptr, l.Name);
            QCOMPARE(label->text(), l.Text);
            QCOMPARE(label->pos(), l.Place);
        }
        QCOMPARE(form.RoomBuildingCodeTxt->text(), QString("00"));
        QCOMPARE(form.RoomFloorCodeTxt->text(), QString("01"));
        QCOMPARE(form.RoomNoTxt->text(), QString("01"));
        QVERIFY(form.HandNoTxt->text().isEmpty());
        QVERIFY(!form.IsCopyCheckBox->isChecked());
        // QFont::family() gives the requested family, so this holds even where the font is not
        // installed and another is drawn.
        QCOMPARE(form.font().family(), QString("MS Sans Serif"));
        QVERIFY(FDevice->Calls().empty());  // opening touches no device
    }

    // The dialog reads the clock while it is constructed, so the test takes the time just before
    // and just after and expects both fields to lie between those limits.
    void timesStartAnHourAgoAndEndInTwoDays() {
        const TDateTime before = Now();
        THandTestForm form;
        const TDateTime after = Now();
        const QRegularExpression shape("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
        QVERIFY(shape.match(form.CheckInDateTimeTxt->text()).hasMatch());
        QVERIFY(shape.match(form.CheckOutDateTimeTxt->text()).hasMatch());
        const TDateTime start = StrToDateTime(form.CheckInDateTimeTxt->text().toStdString());
        const TDateTime end = StrToDateTime(form.CheckOutDateTimeTxt->text().toStdString());
        // The text drops the fraction of a second: a dialog made at 12:00:00.7 shows 11:00:00,
        // which is 0.7 s below the exact hour. Hence the extra second on the lower limit only.
        QVERIFY(start >= before - 1.0 / 24 - OneSecond && start <= after - 1.0 / 24);
        QVERIFY(end >= before + 2 - OneSecond && end <= after + 2);
    }

    // The scripted device returns H-0815 for issue and erase as well, so the untouched "typed"
    // proves that the dialog ignores those numbers. The call list must follow the order of the
    // clicks.
    void buttonsDriveTheDeviceAndOnlyReadShowsANumber() {
        THandTestForm form;
        form.HandNoTxt->setText("typed");
        for (QPushButton* button :
             {form.OpenPortBtn, form.beepBtn, form.WriteCardBtn, form.EraseCardBtn, form.ClosePortBtn})
            button->click();
        QCOMPARE(FDevice->Calls(),
                 std::vector<std::string>({"Open", "Beep", "IssueHand", "EraseHand", "Close"}));
        QCOMPARE(form.HandNoTxt->text(), QString("typed"));

        FDevice->Number = "手牌7";
        form.ReadCardBtn->click();
        QCOMPARE(form.HandNoTxt->text(), QString("手牌7"));
        QVERIFY(FMessages->Shown().isEmpty());
    }

    // Qt Test runs the function of the same name without _data once for each row. The null QString
    // of the first row becomes an empty device number and compares equal to the emptied field.
    void aFailedReadShowsWhatTheDeviceReturned_data() {
        QTest::addColumn<QString>("number");
        QTest::newRow("no number") << QString();
        QTest::newRow("a number") << QString("H-9");
    }
    void aFailedReadShowsWhatTheDeviceReturned() {
        QFETCH(QString, number);
        THandTestForm form;
        // An old number that must not survive the failed read, even when the device returns
        // nothing.
        form.HandNoTxt->setText("H-1");
        FDevice->Result = false;
        FDevice->Number = number.toStdString();
        form.ReadCardBtn->click();
        QCOMPARE(form.HandNoTxt->text(), number);
        QVERIFY(FMessages->Shown().isEmpty());
    }

    // Enter in any control presses no button: only a click drives the device.
    void enterDrivesNothing() {
        THandTestForm form;
        PressEnterEverywhere(form);
        // An empty list also rules out a port operation, since the device notes those too.
        QCOMPARE(FDevice->Calls(), std::vector<std::string>{});
        QVERIFY(form.isVisible());
        for (QPushButton* button : form.findChildren<QPushButton*>()) QVERIFY(!button->isDefault());
    }

    // The exception must be caught inside the click handler and turned into a single message. The
    // device throws before it assigns a number, and the field keeps H-1: an error, unlike a failed
    // read, leaves the old text in place.
    void aDeviceErrorIsShownAndTheDialogStays() {
        THandTestForm form;
        form.show();
        form.HandNoTxt->setText("H-1");
        FDevice->Throw = true;
        form.ReadCardBtn->click();
        QVERIFY(form.isVisible());
        QCOMPARE(form.HandNoTxt->text(), QString("H-1"));
        QCOMPARE(FMessages->Shown().size(), 1);
        QCOMPARE(FMessages->Shown().first().Text, QString("手牌机没有响应"));
        // The caption is the application title set in initTestCase.
        QCOMPARE(FMessages->Shown().first().Caption, QString("岚帆Tavo手牌接口"));
        QCOMPARE(FMessages->Shown().first().Icon, TMessageIcon::Error);
    }

private:
    std::unique_ptr<TTestHand> FDevice;
    std::unique_ptr<TMessageRecorder> FMessages;
};

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(THandTestFormTest)
#include "HandTestFormTest.moc"
