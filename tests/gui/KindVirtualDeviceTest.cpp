// The main window of the hand-tag, member-card and police kinds with the virtual device that keybridge
// makes for them, over a home whose Option.ini names each device's folder: Options opens the device's
// folder dialog after the password, and Test drives the device behind it (the journal and the state
// folder show what reached it).

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "base/IniFile.h"
#include "hand/HandFolder.h"
#include "hand/VirtualHand.h"
#include "hand/gui/HandTestFormUnit.h"
#include "host/FolderDevice.h"
#include "host/ProcessState.h"
#include "host/gui/CheckPasswordFormUnit.h"
#include "host/gui/DeviceFolderForm.h"
#include "host/gui/MainFormUnit.h"
#include "member/MemberFolder.h"
#include "member/VirtualMember.h"
#include "member/gui/MemberTestFormUnit.h"
#include "police/PoliceFolder.h"
#include "police/VirtualPolice.h"
#include "tests/app/KindHome.h"
#include "tests/gui/GuiFixture.h"
#include "tests/virtualdevice/DeviceTestSupport.h"

namespace {

// Each kind's device folder, relative to the home as an operator would set it.
const std::string Folders =
    "[HandOption]\r\nFolder=hand\r\n[MemberOption]\r\nFolder=member\r\n[PoliceOption]\r\nFolder=police\r\n";

// The fields are positional, in the order in which the journal prints them. Card type 99 and
// salutation 7 are telling values: the police test expects them unchanged in the journal but 11
// and 2 in the XML shown to the user, so a mix-up of the stored record and the answer would be
// noticed.
TGuest LiLei() {
    return {"0815", "2024-03-15 14:30:00", "99",        "110101199001011234", "李雷", "中国", "1", "7", "CHN",
            "11",   "北京市东城区",        "1990-01-01"};
}

}  // namespace

// The tests share process-wide state: InterfaceKind and the device slots. Each one therefore
// starts from a new home with freshly filled device folders, calls Register, and only then builds
// TMainForm, so that the window comes up with its kind and device already chosen.
class TKindVirtualDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PrepareKindWindows(); }
    void init() {
        // The home has to exist first, because Folder passes on nothing but a section name and the
        // Option.ini behind it must already be in place when the three device folders are looked
        // up.
        FHome = std::make_unique<TKindHome>(Folders);
        FMessages = std::make_unique<TMessageRecorder>();
        THandFolder hand(Folder("HandOption"));
        hand.Init();
        // The tag lies on the device but is not issued yet, which is why the first read in
        // handTestDialogDrivesTheVirtualTag is journalled as false.
        hand.Update([](THandState& State) { State.Put("H-0815"); });
        TMemberFolder member(Folder("MemberOption"));
        member.Init();
        member.Update([](TMemberState& State) {
            // The second value is the card's password: the member dialog shows it as 8642, while
            // the journal masks it as ***.
            State.Put({"M0001", "8642", "2025-12-31", "张三丰", "1200"});
        });
        TPoliceFolder police(Folder("PoliceOption"));
        police.Init();
        police.Update([](TPoliceState& State) { State.Guest = LiLei(); });
    }
    void cleanup() {
        FHome.reset();  // empties the slots before the devices go
        FHand.reset();
        FMember.reset();
        FPolice.reset();
        FMessages.reset();
    }

    // Qt Test runs the function of the same name without _data once for each row, with init and
    // cleanup around every run. The kind number must be one that Register knows, and the folder is
    // the relative name from Folders.
    void optionsOpenTheDevicesFolderDialogAfterThePassword_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("folder");
        QTest::newRow("police") << 2 << "PoliceOption"
                                << "公安接口配置"
                                << "police";
        QTest::newRow("member card") << 3 << "MemberOption"
                                     << "会员卡接口配置"
                                     << "member";
        QTest::newRow("hand tag") << 4 << "HandOption"
                                  << "手牌接口配置"
                                  << "hand";
    }
    void optionsOpenTheDevicesFolderDialogAfterThePassword() {
        QFETCH(int, kind);
        QFETCH(QString, section);
        QFETCH(QString, caption);
        QFETCH(QString, folder);
        Register(kind);
        TMainForm form;
        QString shownCaption, shownFolder;
        // Both answers are prepared before the trigger, since the dialogs are answered while
        // trigger is still running and the checks come after it. What the dialog showed is copied
        // into locals, because the checks run when it has closed.
        TDialogAnswer<TCheckPasswordForm> prompt(EnterPassword("tesvik"));
        TDialogAnswer<TDeviceFolderForm> options([&](TDeviceFolderForm& d) {
            shownCaption = d.windowTitle();
            shownFolder = d.FolderEdt->text();
            d.FolderEdt->setText("/srv/" + folder);
            d.OKBtn->click();
        });
        form.OptionAction->trigger();
        QVERIFY(prompt.Answered());
        QVERIFY(options.Answered());
        QVERIFY(!options.LeftOpen());
        QCOMPARE(shownCaption, caption);
        QCOMPARE(shownFolder, folder);
        // Saved into the kind's own section only; the device keeps its folder until a restart.
        for (const auto& [otherSection, otherFolder] :
             {std::pair{"HandOption", "hand"}, {"MemberOption", "member"}, {"PoliceOption", "police"}}) {
            // The file is read afresh for each section. In the hand tag row this gives /srv/hand
            // for HandOption, while MemberOption still holds member and PoliceOption still holds
            // police.
            const std::string saved =
                TIniFile(FHome->Path() / "Option.ini").ReadString(otherSection, "Folder", "");
            QCOMPARE(QString::fromStdString(saved), otherSection == section ? "/srv/" + folder : otherFolder);
        }
        // The one message is the restart notice, so neither the accepted password nor the save
        // adds a message of its own.
        QCOMPARE(FMessages->Shown().size(), 1);
        QCOMPARE(FMessages->Shown().first().Text, QString("请重新启动程序,以启用设置的参数！"));
    }

    // Walks a tag through its whole life from the dialog's buttons: refused read, issue, good
    // read, erase. The order matters, as the result of each read depends on whether the tag has
    // been issued by then.
    void handTestDialogDrivesTheVirtualTag() {
        Register(4);
        TMainForm form;
        QString beforeIssue, afterIssue;
        TDialogAnswer<THandTestForm> test([&](THandTestForm& d) {
            d.OpenPortBtn->click();
            d.beepBtn->click();
            d.ReadCardBtn->click();  // not issued yet: the device fails and still names the tag
            beforeIssue = d.HandNoTxt->text();
            d.WriteCardBtn->click();
            // Without this the text of the first read would still be there, and the second read
            // could fail to fill it in unnoticed.
            d.HandNoTxt->clear();
            d.ReadCardBtn->click();
            afterIssue = d.HandNoTxt->text();
            d.EraseCardBtn->click();
            d.ClosePortBtn->click();
            d.reject();
        });
        form.TestAction->trigger();
        QVERIFY(test.Answered());
        QCOMPARE(beforeIssue, QString("H-0815"));
        QCOMPARE(afterIssue, QString("H-0815"));
        // Each entry is the operation, its result and then its values, so ReadHand turns from
        // false to true across IssueHand. The comparison covers the complete list: an additional
        // or missing device call fails it too.
        QCOMPARE(JournalEntries(Folder("HandOption")),
                 (std::vector<std::string>{"Open|true", "Beep|true", "ReadHand|false|H-0815",
                                           "IssueHand|true|H-0815", "ReadHand|true|H-0815",
                                           "EraseHand|true|H-0815", "Close|true"}));
        // A new THandFolder reads the state back from the folder, which shows that the erase was
        // stored and not just answered.
        QVERIFY(!THandFolder(Folder("HandOption")).Read().Issued);
        QVERIFY(FMessages->Shown().isEmpty());
    }

    void handTestDialogShowsTheDevicesError() {
        // The fault is put into the state folder and not into a device object, so the virtual
        // device meets it when the dialog asks for a read.
        THandFolder(Folder("HandOption")).Update([](THandState& State) {
            State.Fault = TDeviceFault::Error;
        });
        Register(4);
        TMainForm form;
        bool openAfterError = false;
        TDialogAnswer<THandTestForm> test([&](THandTestForm& d) {
            d.ReadCardBtn->click();
            // This has to be noted inside the handler, before reject closes the dialog. It shows
            // that a device error leaves the dialog open for another try.
            openAfterError = d.isVisible();
            d.reject();
        });
        form.TestAction->trigger();
        QVERIFY(test.Answered());
        QVERIFY(openAfterError);
        QCOMPARE(FMessages->Shown().size(), 1);
        QCOMPARE(FMessages->Shown().first().Text, QString("手牌机没有响应：串口故障"));
        QCOMPARE(FMessages->Shown().first().Icon, TMessageIcon::Error);
    }

    void memberTestDialogDrivesTheVirtualCard() {
        Register(3);
        TMainForm form;
        QString readNo, readPassword;
        TDialogAnswer<TMemberTestForm> test([&](TMemberTestForm& d) {
            d.ReadCardBtn->click();
            readNo = d.CardNoEdit->text();
            readPassword = d.PasswordEdit->text();
            d.CardNoEdit->setText("M77");
            // Index 1 reaches the device as channel 11, which the stored state and the journal
            // both confirm below.
            d.ChannelCmb->setCurrentIndex(1);  // 岚帆联盟卡
            d.WriteCardBtn->click();
            d.PrintCardBtn->click();
            d.reject();
        });
        form.TestAction->trigger();
        QVERIFY(test.Answered());
        QCOMPARE(readNo, QString("M0001"));
        QCOMPARE(readPassword, QString("8642"));
        const TMemberState card = TMemberFolder(Folder("MemberOption")).Read();
        QCOMPARE(card.Card.CardNo, std::string("M77"));
        QCOMPARE(card.Channel, std::string("11"));
        // The printed number is 88888888 although CardNoEdit holds M77 at that moment, so printing
        // does not take its number from that edit.
        QCOMPARE(card.PrintedCardNo, std::string("88888888"));
        QCOMPARE(card.PrintedText, std::string("\r\n当前消费:100\r\n卡内余额:300"));
        // The write carries the number and the channel, with the three fields between them empty.
        // The journal spells the line breaks of the printed text as \r\n in plain characters,
        // which keeps an entry on one line, while the state holds the real control characters.
        QCOMPARE(
            JournalEntries(Folder("MemberOption")),
            (std::vector<std::string>{"ReadMemberCard|false|-1|true|M0001|***|2025-12-31|张三丰|1200",
                                      "WriteMemberCard|M77||||11|true",
                                      "PrintMemberCard|88888888|\\r\\n当前消费:100\\r\\n卡内余额:300|true"}));
        QVERIFY(FMessages->Shown().isEmpty());
    }

    // No dialog answer is prepared here, because the police kind's Test action reports its result
    // as a message, which the recorder collects.
    void policeTestShowsTheVirtualReadersRecord() {
        Register(2);
        TMainForm form;
        form.TestAction->trigger();
        QCOMPARE(FMessages->Shown().size(), 1);
        QCOMPARE(FMessages->Shown().first().Caption, QString("岚帆Tavo公安接口"));
        QCOMPARE(
            FMessages->Shown().first().Text,
            QString("<Guest><RoomNo>0815</RoomNo><EnterTime>2024-03-15 14:30:00</EnterTime>"
                    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>李雷</Name>"
                    "<Nationality>中国</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
                    "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
                    "<Address>北京市东城区</Address><Birthday>1990-01-01</Birthday></Guest>"));

        // The guest is removed behind the running device's back. The same window and device then
        // report an empty reader, so the state is read again for each test and not kept from the
        // first one.
        TPoliceFolder(Folder("PoliceOption")).Update([](TPoliceState& State) { State.Guest.reset(); });
        form.TestAction->trigger();
        QCOMPARE(FMessages->Shown().size(), 2);
        QCOMPARE(FMessages->Shown().last().Text, QString("身份证阅读器当前没有客人资料。"));
        QCOMPARE(JournalEntries(Folder("PoliceOption")),
                 (std::vector<std::string>{
                     "ReadGuest|true|0815|2024-03-15 14:30:00|99|110101199001011234|李雷|中国|1|7|CHN|11|"
                     "北京市东城区|1990-01-01",
                     "ReadGuest|false||||||||||||"}));
    }

private:
    // The folder that Option.ini names under Section, as the kind's device finds it.
    static std::filesystem::path Folder(const std::string& Section) {
        return ConfiguredDeviceFolder(Section);
    }

    // The kind's virtual device over the folder of its section, in its slot.
    void Register(int Kind) {
        InterfaceKind = Kind;
        switch (Kind) {
            case 2:
                FPolice = std::make_unique<TVirtualPolice>(Folder("PoliceOption"));
                PoliceDevice = FPolice.get();
                break;
            case 3:
                FMember = std::make_unique<TVirtualMember>(Folder("MemberOption"));
                MemberDevice = FMember.get();
                break;
            case 4:
                FHand = std::make_unique<TVirtualHand>(Folder("HandOption"));
                HandDevice = FHand.get();
                break;
        }
    }

    std::unique_ptr<TKindHome> FHome;
    std::unique_ptr<TMessageRecorder> FMessages;
    // Owners of the devices behind the slots. A test registers one kind, so the other two stay
    // null.
    std::unique_ptr<TVirtualHand> FHand;
    std::unique_ptr<TVirtualMember> FMember;
    std::unique_ptr<TVirtualPolice> FPolice;
};

QTEST_MAIN(TKindVirtualDeviceTest)
#include "KindVirtualDeviceTest.moc"
