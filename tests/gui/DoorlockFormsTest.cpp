// The door-lock option and test dialogs over the real settings, record store and virtual encoder.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "base/DateTime.h"
#include "base/IniFile.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/gui/DoorlockTestFormUnit.h"
#include "doorlock/gui/OptionFormUnit.h"
#include "gui/ElidedLabel.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "host/gui/ChangePasswordFormUnit.h"
#include "host/gui/MainFormUnit.h"
#include "tests/gui/DrawsRed.h"
#include "tests/gui/GuiFixture.h"

namespace {
const QString DoorlockTitle = QStringLiteral("岚帆Tavo门锁接口");
const std::string RoomKey = "000101";  // the test dialog's default codes joined
const double OneSecond = 1.0 / 86400;

bool Near(TDateTime A, TDateTime B, double Seconds) {
    return std::fabs(A - B) <= Seconds * OneSecond;
}

// The card number that the driver derives from card data: characters 4 to 19.
std::string CardNumberOf(const std::string& CardData) {
    return std::to_string(std::stoll(CardData.substr(3, 16)));
}

}  // namespace

class TDoorlockFormsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { SetApplicationTitle(DoorlockTitle); }
    void cleanup() { FHome.reset(); }

    // Option dialog

    void optionDialogFollowsTheDesign() {
        FHome = std::make_unique<TGuiHome>();
        TOptionForm form;
        QCOMPARE(form.windowTitle(), QString("澄石门锁QX-50接口配置"));
        QCOMPARE(form.size(), QSize(439, 208));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.PortNameCmb->geometry(), QRect(120, 48, 137, 21));
        QCOMPARE(form.OKBtn->geometry(), QRect(121, 163, 73, 23));
        QCOMPARE(form.CancelBtn->geometry(), QRect(258, 163, 73, 23));
        QCOMPARE(form.DoorlockTypeCmb->geometry(), QRect(120, 16, 137, 21));
        QCOMPARE(form.AppPathEdt->geometry(), QRect(121, 88, 305, 21));
        QCOMPARE(form.Label1->geometry(), QRect(48, 19, 65, 13));
        QCOMPARE(form.Label2->text(), QString("端    口："));
        QCOMPARE(form.Label4->text(), QString("门锁软件路径："));
        QCOMPARE(form.Label5->text(), QString("例：C:\\Program Files\\Lockdesk\\Lockdesk"));
        QCOMPARE(form.PortNameCmb->count(), 6);
        QVERIFY(!form.PortNameCmb->isEditable());
        QVERIFY(form.DoorlockTypeCmb->isEditable());
        QCOMPARE(form.DoorlockTypeCmb->itemText(0), QString("QX-50"));
        QVERIFY(form.OKBtn->isDefault());

        QStringList order;
        QWidget* w = form.PortNameCmb;
        do {
            if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
            w = w->nextInFocusChain();
        } while (w != form.PortNameCmb);
        order.removeAll(QString());  // the editable combo box's own line edit
        QCOMPARE(order, QStringList({"PortNameCmb", "OKBtn", "CancelBtn", "DoorlockTypeCmb", "AppPathEdt"}));
    }

    void optionDialogPreselectsWithoutLetterCaseAndSaves() {
        FHome = std::make_unique<TGuiHome>("PortName=com3\r\nDoorlockType=RF\r\nDbType=7\r\n");
        TOptionForm form;
        QCOMPARE(form.PortNameCmb->currentText(), QString("COM3"));
        QCOMPARE(form.DoorlockTypeCmb->currentText(), QString("RF"));
        QCOMPARE(form.AppPathEdt->text(), QString::fromStdString(FHome->EncoderDir().string()));

        form.DoorlockTypeCmb->setCurrentText("QX-50");
        form.AppPathEdt->setText("D:\\门锁\\Lockdesk");
        form.show();
        form.OKBtn->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Text, QString("请重新启动程序,以启用设置的参数！"));
        QCOMPARE(FHome->Messages.Shown().first().Caption, QString("提示"));
        QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Information);

        QCOMPARE(Option->PortName, std::string("COM3"));
        const TIniFile ini(FHome->OptionFile());
        QCOMPARE(ini.ReadString("DoorlockOption", "PortName", ""), std::string("COM3"));
        QCOMPARE(ini.ReadString("DoorlockOption", "DoorlockType", ""), std::string("QX-50"));
        QCOMPARE(ini.ReadString("DoorlockOption", "AppPath", ""), std::string("D:\\门锁\\Lockdesk"));
        QCOMPARE(ini.ReadString("DoorlockOption", "DbType", ""), std::string("7"));
        QCOMPARE(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), FHome->Port());
    }

    void optionDialogWithAnUnknownPortSelectsNothingAndStoresEmpty() {
        FHome = std::make_unique<TGuiHome>("PortName=COM9\r\n");
        TOptionForm form;
        QCOMPARE(form.PortNameCmb->currentIndex(), -1);
        form.OKBtn->click();
        QCOMPARE(TIniFile(FHome->OptionFile()).ReadString("DoorlockOption", "PortName", "(none)"),
                 std::string());
    }

    void optionDialogCancelStoresNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel button") << false;
        QTest::newRow("Esc key") << true;
    }
    void optionDialogCancelStoresNothing() {
        QFETCH(bool, escape);
        FHome = std::make_unique<TGuiHome>("PortName=COM2\r\n");
        const std::string before = ReadFileBytes(FHome->OptionFile());
        TOptionForm form;
        form.show();
        form.PortNameCmb->setCurrentIndex(4);
        form.DoorlockTypeCmb->setCurrentText("X");
        form.AppPathEdt->setText("/elsewhere");
        if (escape)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.CancelBtn->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(!form.isVisible());
        QCOMPARE(Option->PortName, std::string("COM2"));
        QCOMPARE(Option->DoorlockType, std::string("RF"));
        QCOMPARE(Option->AppPath, FHome->EncoderDir().string());
        QCOMPARE(ReadFileBytes(FHome->OptionFile()), before);
        QVERIFY(FHome->Messages.Shown().isEmpty());
    }

    void optionDialogSaveErrorIsShownAndKeepsTheDialog() {
        FHome = std::make_unique<TGuiHome>();
        const std::string unwritable = (FHome->Home() / "missing" / "Option.ini").string();
        Option->FileName = unwritable;
        TOptionForm form;
        form.show();
        form.PortNameCmb->setCurrentIndex(1);
        form.OKBtn->click();
        QVERIFY(form.isVisible());
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Caption, DoorlockTitle);
        QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Error);
        QVERIFY(FHome->Messages.Shown().first().Text.contains(QString::fromStdString(unwritable)));
        QCOMPARE(Option->PortName, std::string("COM2"));  // in memory already
    }

    // Option.ini that has become unreadable since the start: the dialog says why and writes nothing, since
    // rewriting it would drop every setting in it.
    void dialogsRefuseToSaveAnOptionIniThatCannotBeRead_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("password");
        QTest::newRow("option dialog, folder") << true << false;
        QTest::newRow("option dialog, not text") << false << false;
        QTest::newRow("password dialog, not text") << false << true;
    }
    void dialogsRefuseToSaveAnOptionIniThatCannotBeRead() {
        QFETCH(bool, folder);
        QFETCH(bool, password);
        FHome = std::make_unique<TGuiHome>();
        const std::string garbage("[SysOption]\r\nDoorlockPortNo=1\r\n\0\x05\xFF", 34);
        std::filesystem::remove(FHome->OptionFile());
        if (folder) {
            std::filesystem::create_directory(FHome->OptionFile());
        } else {
            WriteFileBytes(FHome->OptionFile(), garbage);
        }
        bool stayedOpen = false;
        if (password) {
            TChangePasswordForm form(nullptr);
            form.show();
            form.edtPswd->setText("new");
            form.edtConfirmPswd->setText("new");
            form.btnOK->click();
            stayedOpen = form.isVisible();
        } else {
            TOptionForm form;
            form.show();
            form.PortNameCmb->setCurrentIndex(1);
            form.OKBtn->click();
            stayedOpen = form.isVisible();
        }
        QVERIFY(stayedOpen);
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Error);
        QCOMPARE(FHome->Messages.Shown().first().Text,
                 QString::fromStdString(
                     "设置文件 " + FHome->OptionFile().string() + " 无法读取: " +
                     (folder ? "它是一个文件夹" : "它不是文本文件（第 32 个字节是控制字符 0x00）") +
                     "；为免丢失其中的设置，不写入该文件"));
        if (folder) {
            QVERIFY(std::filesystem::is_empty(FHome->OptionFile()));
            std::filesystem::remove(FHome->OptionFile());  // the fixture's clean-up expects a file
        } else {
            QCOMPARE(ReadFileBytes(FHome->OptionFile()), garbage);
        }
    }

    // Test dialog

    void testDialogStartsWithFreshTimesAndDefaultRoom() {
        FHome = std::make_unique<TGuiHome>();
        const TDateTime before = Now();
        TDoorlockTestForm form;
        const TDateTime after = Now();
        QCOMPARE(form.windowTitle(), QString("测试"));
        QCOMPARE(form.size(), QSize(599, 394));
        QCOMPARE(form.CheckInDateTimeTxt->geometry(), QRect(160, 200, 121, 21));
        QCOMPARE(form.IsCopyCheckBox->geometry(), QRect(320, 256, 57, 17));
        QCOMPARE(form.RoomBuildingCodeTxt->text(), QString("00"));
        QCOMPARE(form.RoomFloorCodeTxt->text(), QString("01"));
        QCOMPARE(form.RoomNoTxt->text(), QString("01"));
        QVERIFY(!form.IsCopyCheckBox->isChecked());
        QVERIFY(form.CardNoTxt->text().isEmpty());

        const QRegularExpression shape("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
        QVERIFY(shape.match(form.CheckInDateTimeTxt->text()).hasMatch());
        QVERIFY(shape.match(form.CheckOutDateTimeTxt->text()).hasMatch());
        const TDateTime checkIn = StrToDateTime(form.CheckInDateTimeTxt->text().toStdString());
        const TDateTime checkOut = StrToDateTime(form.CheckOutDateTimeTxt->text().toStdString());
        QVERIFY(checkIn >= before - 1.0 / 24 - OneSecond && checkIn <= after - 1.0 / 24);
        QVERIFY(checkOut >= before + 2 - OneSecond && checkOut <= after + 2);

        // The unchanged texts parse back.
        form.WriteCardBtn->click();
        QVERIFY(FHome->Messages.Shown().isEmpty());
        QCOMPARE(FHome->Device.Issues().size(), std::size_t(1));
        QCOMPARE(FHome->Device.Issues()[0].CheckIn, checkIn);
        QCOMPARE(FHome->Device.Issues()[0].CheckOut, checkOut);
    }

    void writeWithBothStoresOffUsesTheTypedTimes_data() {
        QTest::addColumn<bool>("copy");
        QTest::newRow("new card") << false;
        QTest::newRow("copy card") << true;
    }
    void writeWithBothStoresOffUsesTheTypedTimes() {
        QFETCH(bool, copy);
        FHome = std::make_unique<TGuiHome>("DelayMinutes=10\r\n");
        TDoorlockTestForm form;
        form.RoomBuildingCodeTxt->setText("1");
        form.RoomFloorCodeTxt->setText("2");
        form.RoomNoTxt->setText("15");
        form.CheckInDateTimeTxt->setText("2024-03-15 14:20:59");
        form.CheckOutDateTimeTxt->setText("2024-03-17 12:30:00");
        form.IsCopyCheckBox->setChecked(copy);
        form.WriteCardBtn->click();

        QVERIFY(FHome->Messages.Shown().isEmpty());
        QCOMPARE(FHome->Device.Issues().size(), std::size_t(1));
        const TFakeDoorlock::TIssue call = FHome->Device.Issues()[0];
        QCOMPARE(call.RegisterId, std::string());
        QCOMPARE(call.Building + "/" + call.Floor + "/" + call.Room, std::string("1/2/15"));
        QCOMPARE(call.GuestName, std::string("Test"));
        QCOMPARE(call.CheckIn, EncodeDateTime(2024, 3, 15, 14, 20, 59, 0));
        QCOMPARE(call.CheckIn2, call.CheckIn);
        QCOMPARE(call.CheckOut, EncodeDateTime(2024, 3, 17, 12, 30, 0, 0));
        QCOMPARE(call.CheckOut2, call.CheckOut);
        QCOMPARE(call.IsCopy, copy);
        QCOMPARE(FHome->Encoder("show"), "guest 00100201524031514202403171230");
        QVERIFY(FHome->Query("select * from T_Room").empty());
        QVERIFY(FHome->Query("select * from T_IssueCardRecord").empty());
    }

    void copyCardOfAnUnknownRoomAddsTheRoomBeforeWriting() {
        FHome = std::make_unique<TGuiHome>("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\n");
        TDoorlockTestForm form;
        form.IsCopyCheckBox->setChecked(true);
        const TDateTime expected = IncMinute(Now(), -10);
        form.WriteCardBtn->click();

        QVERIFY(FHome->Messages.Shown().isEmpty());
        QCOMPARE(FHome->Device.Issues().size(), std::size_t(1));
        const TDateTime written = FHome->Device.Issues()[0].CheckIn;
        QVERIFY(Near(written, expected, 60));
        QVERIFY(Near(DoorlockRecordManager->GetLastCheckInTime(RoomKey), written, 1));
        QCOMPARE(FHome->Query("select RoomNo from T_Room"), std::vector<std::string>({RoomKey}));
        const std::string log = ReadTodaysLog(FHome->Home());
        const auto added = log.find("新建房间" + RoomKey);
        QVERIFY2(added != std::string::npos, log.c_str());
        QVERIFY2(added < log.find("发卡成功"), log.c_str());

        // A second copy carries the remembered moment.
        form.WriteCardBtn->click();
        QCOMPARE(FHome->Device.Issues().size(), std::size_t(2));
        QVERIFY(Near(FHome->Device.Issues()[1].CheckIn, written, 1));
        QCOMPARE(FHome->Query("select RoomNo from T_Room").size(), std::size_t(1));
    }

    void newCardRemembersItsMomentOnlyWhenWritten_data() {
        QTest::addColumn<bool>("cardOnEncoder");
        QTest::newRow("written") << true;
        QTest::newRow("no card") << false;
    }
    void newCardRemembersItsMomentOnlyWhenWritten() {
        QFETCH(bool, cardOnEncoder);
        FHome = std::make_unique<TGuiHome>("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\n");
        if (!cardOnEncoder) FHome->Encoder("take");
        TDoorlockTestForm form;
        form.CheckInDateTimeTxt->setText("2024-03-15 14:20:00");
        const TDateTime expected = IncMinute(Now(), -10);
        form.WriteCardBtn->click();

        QCOMPARE(FHome->Device.Issues().size(), std::size_t(1));
        const TDateTime written = FHome->Device.Issues()[0].CheckIn;
        QVERIFY(Near(written, expected, 60));  // the current time, not the typed one
        if (cardOnEncoder) {
            QVERIFY(Near(DoorlockRecordManager->GetLastCheckInTime(RoomKey), written, 1));
        } else {
            QCOMPARE(FHome->Encoder("show"), "none");
            QVERIFY(FHome->Query("select * from T_Room").empty());
        }
    }

    void everyWriteAddsAnIssueRecord_data() {
        QTest::addColumn<bool>("cardOnEncoder");
        QTest::newRow("written") << true;
        QTest::newRow("no card") << false;
    }
    void everyWriteAddsAnIssueRecord() {
        QFETCH(bool, cardOnEncoder);
        FHome = std::make_unique<TGuiHome>("SaveDoorlockRecord=1\r\n");
        if (!cardOnEncoder) FHome->Encoder("take");
        TDoorlockTestForm form;
        form.CheckInDateTimeTxt->setText("2024-03-15 14:20:00");
        form.CheckOutDateTimeTxt->setText("2024-03-17 12:30:00");
        form.WriteCardBtn->click();

        const std::string shown = FHome->Encoder("show");
        const std::string cardNo = cardOnEncoder ? CardNumberOf(shown.substr(6)) : "0";
        QCOMPARE(
            FHome->Query("select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, LastCheckInTime, "
                         "CheckInTime, CheckOutTime from T_IssueCardRecord"),
            std::vector<std::string>({"|" + cardNo +
                                      "|000101|1|0|Test|2024-03-15 14:20:00|2024-03-15 14:20:00|"
                                      "2024-03-17 12:30:00"}));
    }

    void unreadableTimesAreShownAndNothingIsWritten_data() {
        QTest::addColumn<QString>("checkIn");
        QTest::addColumn<QString>("checkOut");
        QTest::newRow("junk check-in") << "2024-13-45 10:00:00"
                                       << "2024-03-17 12:30:00";
        QTest::newRow("junk check-out") << "2024-03-15 14:20:00"
                                        << "tomorrow";
        QTest::newRow("empty check-in") << ""
                                        << "2024-03-17 12:30:00";
    }
    void unreadableTimesAreShownAndNothingIsWritten() {
        QFETCH(QString, checkIn);
        QFETCH(QString, checkOut);
        FHome = std::make_unique<TGuiHome>("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
        TDoorlockTestForm form;
        form.IsCopyCheckBox->setChecked(true);
        form.CheckInDateTimeTxt->setText(checkIn);
        form.CheckOutDateTimeTxt->setText(checkOut);
        form.WriteCardBtn->click();

        QCOMPARE(FHome->Messages.Shown().size(), 1);
        const auto& shown = FHome->Messages.Shown().first();
        QCOMPARE(shown.Caption, DoorlockTitle);
        QCOMPARE(shown.Icon, TMessageIcon::Error);
        QVERIFY2(shown.Text.contains(QStringLiteral("不是有效的日期和时间")), qPrintable(shown.Text));
        QVERIFY(FHome->Device.Calls().empty());
        QCOMPARE(FHome->Encoder("show"), "blank");
        QVERIFY(FHome->Query("select * from T_Room").empty());
        QVERIFY(FHome->Query("select * from T_IssueCardRecord").empty());
    }

    // A card whose end is not after its start, to the minute the card holds (with the room store a card
    // starts now), opens no door: an error box says why, before the encoder or the store is touched.
    void aCardThatWouldOpenNoDoorIsShownAndNotWritten_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("checkIn");
        QTest::addColumn<QString>("checkOut");
        QTest::addColumn<bool>("copy");
        const QString stores = "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
        QTest::newRow("end before start") << ""
                                          << "2024-03-17 12:30:00"
                                          << "2024-03-15 14:20:00" << false;
        QTest::newRow("one minute") << ""
                                    << "2024-03-15 14:20:05"
                                    << "2024-03-15 14:20:55" << false;
        QTest::newRow("new card starting now") << stores << "2024-03-15 14:20:00"
                                               << "2024-03-17 12:30:00" << false;
        QTest::newRow("copy of an unknown room") << stores << "2024-03-15 14:20:00"
                                                 << "2024-03-17 12:30:00" << true;
    }
    void aCardThatWouldOpenNoDoorIsShownAndNotWritten() {
        QFETCH(QString, options);
        QFETCH(QString, checkIn);
        QFETCH(QString, checkOut);
        QFETCH(bool, copy);
        FHome = std::make_unique<TGuiHome>(options.toStdString());
        TDoorlockTestForm form;
        form.CheckInDateTimeTxt->setText(checkIn);
        form.CheckOutDateTimeTxt->setText(checkOut);
        form.IsCopyCheckBox->setChecked(copy);
        form.WriteCardBtn->click();

        QCOMPARE(FHome->Messages.Shown().size(), 1);
        const auto& shown = FHome->Messages.Shown().first();
        QCOMPARE(shown.Caption, DoorlockTitle);
        QCOMPARE(shown.Icon, TMessageIcon::Error);
        QVERIFY2(shown.Text.startsWith(QStringLiteral("卡未发出：房间(01)的卡结束时间 ")),
                 qPrintable(shown.Text));
        QVERIFY2(shown.Text.endsWith(QStringLiteral(" 之后，卡打不开任何门")), qPrintable(shown.Text));
        QVERIFY(ReadTodaysLog(FHome->Home()).ends_with(shown.Text.toStdString() + "\r\n"));
        QVERIFY(FHome->Device.Count("IssueCard") == 0);
        QCOMPARE(FHome->Encoder("show"), "blank");
        QVERIFY(FHome->Query("select * from T_Room").empty());
        QVERIFY(FHome->Query("select * from T_IssueCardRecord").empty());
    }

    void aDeviceErrorIsShownAndEarlierStepsStay() {
        FHome = std::make_unique<TGuiHome>("UseNativeDoorlockDb=1\r\n");
        TDoorlockTestForm form;
        form.RoomNoTxt->setText("abc");
        form.IsCopyCheckBox->setChecked(true);
        form.WriteCardBtn->click();

        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Caption, DoorlockTitle);
        QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Error);
        QCOMPARE(FHome->Encoder("show"), "blank");
        QCOMPARE(FHome->Query("select RoomNo from T_Room"), std::vector<std::string>({"0001abc"}));
    }

    // Enter in any control presses no button: only a click drives the encoder, so the port stays open.
    void testDialogEnterDrivesNothing() {
        FHome = std::make_unique<TGuiHome>();
        TDoorlockTestForm form;
        const std::vector<std::string> before = FHome->Device.Calls();
        PressEnterEverywhere(form);
        QCOMPARE(FHome->Device.Calls(), before);
        QVERIFY(form.isVisible());
        for (QPushButton* button : form.findChildren<QPushButton*>()) QVERIFY(!button->isDefault());
        std::int64_t cardNo = 0;
        QVERIFY(!Doorlock->ReadCard(cardNo));  // the blank card answers, not a closed port
        QVERIFY(ReadTodaysLog(FHome->Home()).ends_with("读卡失败 7（是新卡）\r\n"));
    }

    // A failed read leaves the number box empty: a 0 there would pass for a card's number.
    void readShowsTheNumberAndNothingAfterAFailure() {
        FHome = std::make_unique<TGuiHome>();
        TDoorlockTestForm form;
        FHome->Encoder("put guest 00100201524031514202403171230");
        form.ReadCardBtn->click();
        QCOMPARE(form.CardNoTxt->text(), QString("20152403151420"));
        FHome->Encoder("take");
        form.ReadCardBtn->click();
        QCOMPARE(form.CardNoTxt->text(), QString());
        QVERIFY(FHome->Messages.Shown().isEmpty());
    }

    // Each button's outcome in the status line under the controls: the time, then the device's log line
    // (with the code's meaning), red for a failure; the number box follows writes and reads.
    void eachOutcomeShowsInTheStatusLine_data() {
        QTest::addColumn<QString>("card");    // what lies on the encoder: a virtual-encoder command
        QTest::addColumn<QString>("button");  // the button's object name
        QTest::addColumn<QString>("line");    // the status line after the time
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("number");  // the number box afterwards ("-": as before)
        const QString guest = "put guest 00100201524031514202403171230";
        QTest::newRow("good write") << "put blank"
                                    << "WriteCardBtn"
                                    << "发卡成功,卡号为:*" << false << "*";
        QTest::newRow("failed write") << "take"
                                      << "WriteCardBtn"
                                      << "发卡失败 1（无卡）" << true << "";
        QTest::newRow("erase") << guest << "EraseCardBtn"
                               << "注销卡成功" << false << "-";
        QTest::newRow("failed erase") << "put staff"
                                      << "EraseCardBtn"
                                      << "注销卡失败: 6（不是新卡）" << true << "-";
        QTest::newRow("good read") << guest << "ReadCardBtn"
                                   << "读卡成功,卡号为:20152403151420" << false << "20152403151420";
        QTest::newRow("failed read") << "put blank"
                                     << "ReadCardBtn"
                                     << "读卡失败 7（是新卡）" << true << "";
        QTest::newRow("open") << "put blank"
                              << "OpenPortBtn"
                              << "串口打开成功: COM1" << false << "-";
        QTest::newRow("close") << "put blank"
                               << "ClosePortBtn"
                               << "串口已关闭" << false << "-";
    }
    void eachOutcomeShowsInTheStatusLine() {
        QFETCH(QString, card);
        QFETCH(QString, button);
        QFETCH(QString, line);
        QFETCH(bool, failed);
        QFETCH(QString, number);
        FHome = std::make_unique<TGuiHome>();
        FHome->Encoder(card.toStdString());
        TDoorlockTestForm form;
        form.show();
        form.CardNoTxt->setText("4711");  // an earlier card's
        form.findChild<QPushButton*>(button)->click();
        QVERIFY(FHome->Messages.Shown().isEmpty());

        const QString shown = form.OutcomeLabel->FullText();
        const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d ");
        QVERIFY2(stamp.match(shown).hasMatch(), qPrintable(shown));
        const QString text = shown.mid(9);
        if (line.endsWith('*')) {
            // The written card's number, as the encoder holds it.
            const std::string written = CardNumberOf(FHome->Encoder("show").substr(6));
            line.chop(1);
            line += QString::fromStdString(written);
            if (number == "*") number = QString::fromStdString(written);
        }
        QCOMPARE(text, line);
        if (button != "ClosePortBtn") {  // the driver's own words: the day's last log line
            const std::string log = ReadTodaysLog(FHome->Home());
            QVERIFY2(log.ends_with(" " + line.toStdString() + "\r\n"), log.c_str());
        }
        QCOMPARE(DrawsRed(form.OutcomeLabel), failed);
        QCOMPARE(form.CardNoTxt->text(), number == "-" ? QString("4711") : number);
        QCOMPARE(form.OutcomeLabel->geometry(), QRect(96, 352, 403, 21));  // under the controls
    }

    // A click that ends in an error says so in the status line too.
    void anErrorShowsInTheStatusLineAndTheErrorBox() {
        FHome = std::make_unique<TGuiHome>();
        TDoorlockTestForm form;
        form.CheckInDateTimeTxt->setText("tomorrow");
        form.CardNoTxt->setText("4711");
        form.WriteCardBtn->click();
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QVERIFY(form.OutcomeLabel->FullText().endsWith(FHome->Messages.Shown().first().Text));
        QCOMPARE(form.CardNoTxt->text(), QString("4711"));  // nothing was written
    }

    void portBeepAndEraseButtonsDriveTheDevice() {
        FHome = std::make_unique<TGuiHome>();
        FHome->Encoder("put guest 00100201524031514202403171230");
        TDoorlockTestForm form;
        form.ClosePortBtn->click();
        form.ReadCardBtn->click();
        QCOMPARE(form.CardNoTxt->text(), QString());  // the port is closed
        QVERIFY(form.OutcomeLabel->FullText().endsWith(QStringLiteral("读卡失败 4（串口通信错误）")));
        form.OpenPortBtn->click();
        form.beepBtn->click();
        form.EraseCardBtn->click();
        QCOMPARE(FHome->Device.Calls(),
                 std::vector<std::string>({"Close", "ReadCard", "Open", "Beep", "EraseCard"}));
        QCOMPARE(FHome->Encoder("show"), "blank");
        QVERIFY(FHome->Messages.Shown().isEmpty());
    }

private:
    std::unique_ptr<TGuiHome> FHome;
};

QTEST_MAIN(TDoorlockFormsTest)
#include "DoorlockFormsTest.moc"
