// The main window, the password prompt, the change-password dialog and the About box over the real
// listener, settings and virtual encoder.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QtTest>

#include "base/IniFile.h"
#include "doorlock/gui/DoorlockTestFormUnit.h"
#include "doorlock/gui/OptionFormUnit.h"
#include "gui/ElidedLabel.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"
#include "host/gui/AboutFormUnit.h"
#include "host/gui/ChangePasswordFormUnit.h"
#include "host/gui/CheckPasswordFormUnit.h"
#include "host/gui/MainFormUnit.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/gui/DrawsRed.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/WithoutDisplay.h"

namespace {
const QString DoorlockTitle = QStringLiteral("岚帆Tavo门锁接口");
const QString StartLine = QStringLiteral("门锁接口监听服务器已经启动...");
const QString WrongPassword = QStringLiteral("密码错误 ！");
const std::string ReadRequest = R"(<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="ReadCard"/>)";
const std::string GuestCard = "00100201524031514202403171230";
const std::string ReadAnswer =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage>"
    "<CardNo>20152403151420</CardNo></DoorResponse>";

QStringList Names(const QList<QAction*>& Actions) {
    QStringList names;
    for (const QAction* a : Actions) names << a->objectName();
    return names;
}

// Types Text into the prompt and presses OK.
std::function<void(TCheckPasswordForm&)> Enter(const QString& Text) {
    return [Text](TCheckPasswordForm& d) {
        d.edtPswd->setText(Text);
        d.btnOK->click();
    };
}

void Cancel(TCheckPasswordForm& d) {
    d.btnCancel->click();
}

}  // namespace

class TMainFormTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        FHome = std::make_unique<TGuiHome>();
        ShowDoorlockOptionDialog = ShowOptionForm;  // as the desktop front end does
    }
    void cleanup() {
        ShowDoorlockOptionDialog = nullptr;
        FHome.reset();
    }

    void startSetsTitlesAndTheSingleStartLine() {
        TMainForm form;
        QCOMPARE(form.windowTitle(), DoorlockTitle);
        QCOMPARE(ApplicationTitle(), DoorlockTitle);
        QCOMPARE(QCoreApplication::applicationName(), DoorlockTitle);
        QCOMPARE(form.InfoMemo->toPlainText(), StartLine);
        QVERIFY(FHome->Messages.Shown().isEmpty());
        QCOMPARE(MainForm, &form);
    }

    void layoutFollowsTheDesign() {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.width(), 857);
        QCOMPARE(form.height() - form.menuBar()->height(), 442);
        QCOMPARE(form.ToolBar->height(), 25);
        QCOMPARE(form.StatusBar->height(), 21);
        QCOMPARE(form.InfoMemo->geometry().top(), form.ToolBar->geometry().bottom() + 1);
        QCOMPARE(form.InfoMemo->geometry().bottom() + 1, form.StatusBar->geometry().top());
        QVERIFY(!form.InfoMemo->isReadOnly());
        QCOMPARE(form.InfoMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        QCOMPARE(Names(form.FileMenu->actions()), QStringList({"ExitAction"}));
        QCOMPARE(Names(form.ToolMenu->actions()),
                 QStringList({"OptionAction", "TestAction", "N1", "ChangePasswordAction"}));
        QCOMPARE(Names(form.HelpMenu->actions()), QStringList({"AboutAction"}));
        QCOMPARE(Names(form.ToolBar->actions()),
                 QStringList({"OptionAction", "ChangePasswordAction", "ToolButton1", "AboutAction",
                              "ToolButton2", "ExitAction"}));
        QCOMPARE(form.ToolBar->widgetForAction(form.OptionAction)->objectName(), QString("OptionButton"));
        QCOMPARE(form.ToolBar->widgetForAction(form.AboutAction)->objectName(), QString("HelpButton"));
        QCOMPARE(form.ToolBar->widgetForAction(form.ExitAction)->objectName(), QString("ExitButton"));
        QCOMPARE(form.FileMenu->title(), QString("文件(&F)"));
        QCOMPARE(form.ToolMenu->title(), QString("工具(&T)"));
        QCOMPARE(form.HelpMenu->title(), QString("帮助(&H)"));
        QCOMPARE(form.OptionAction->text(), QString("选项(&O)..."));
        QCOMPARE(form.ChangePasswordAction->text(), QString("更改管理员密码(&C)"));
        QCOMPARE(form.TestAction->text(), QString("测试(&T)"));
        QVERIFY(form.TestAction->icon().isNull());
        for (QAction* a : {form.ExitAction, form.OptionAction, form.ChangePasswordAction, form.AboutAction}) {
            QVERIFY(!a->icon().isNull());
            QVERIFY(a->shortcut().isEmpty());
        }
    }

    void passwordDialogsFollowTheDesign() {
        TMainForm form;
        TCheckPasswordForm prompt(&form);
        TChangePasswordForm change(&form);
        QCOMPARE(prompt.windowTitle(), QString("请输入管理员密码"));
        QCOMPARE(prompt.size(), QSize(306, 140));
        QCOMPARE(prompt.minimumSize(), prompt.maximumSize());
        QCOMPARE(change.windowTitle(), QString("更改管理员密码"));
        QCOMPARE(change.size(), QSize(346, 163));
        QCOMPARE(change.minimumSize(), change.maximumSize());
        for (QLineEdit* edit : {prompt.edtPswd, change.edtPswd, change.edtConfirmPswd}) {
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit),
                     int('*'));
        }
        QVERIFY(prompt.btnOK->isDefault());
        QVERIFY(change.btnOK->isDefault());
        QCOMPARE(prompt.focusWidget(), prompt.edtPswd);
        QCOMPARE(change.edtPswd->nextInFocusChain(), change.edtConfirmPswd);
        QCOMPARE(change.edtConfirmPswd->nextInFocusChain(), change.btnOK);
        QCOMPARE(change.btnOK->nextInFocusChain(), change.btnCancel);
    }

    void closingAsksThePassword_data() {
        QTest::addColumn<QString>("typed");  // empty: the prompt is cancelled
        QTest::addColumn<bool>("byExitAction");
        QTest::addColumn<bool>("closes");
        QTest::newRow("cancel") << QString() << false << false;
        QTest::newRow("wrong") << QString("secret") << false << false;
        QTest::newRow("wrong letter case") << QString("TESVIK") << false << false;
        QTest::newRow("exit action, wrong") << QString("tesvi") << true << false;
        QTest::newRow("blanks around the right one") << QString("  tesvik\t") << false << true;
        QTest::newRow("exit action, right") << QString("tesvik") << true << true;
    }
    void closingAsksThePassword() {
        QFETCH(QString, typed);
        QFETCH(bool, byExitAction);
        QFETCH(bool, closes);
        TMainForm form;
        form.show();
        bool openAfterOK = false;
        QString textAfterOK;
        bool focusBack = false;
        TDialogAnswer<TCheckPasswordForm> prompt([&](TCheckPasswordForm& d) {
            if (!typed.isEmpty()) {
                Enter(typed)(d);
                openAfterOK = d.isVisible();
                textAfterOK = d.edtPswd->text();
                focusBack = d.focusWidget() == d.edtPswd;
            }
            if (d.isVisible()) Cancel(d);
        });
        if (byExitAction)
            form.ExitAction->trigger();
        else
            form.close();
        QVERIFY(prompt.Answered());
        QVERIFY(!prompt.LeftOpen());
        QCOMPARE(form.isVisible(), !closes);
        if (closes || typed.isEmpty()) {
            QVERIFY(FHome->Messages.Shown().isEmpty());
            return;
        }
        QVERIFY(openAfterOK);
        QCOMPARE(textAfterOK, typed);
        QVERIFY(focusBack);
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        const auto& shown = FHome->Messages.Shown().first();
        QCOMPARE(shown.Text, WrongPassword);
        QCOMPARE(shown.Caption, QString("提示"));
        QCOMPARE(shown.Icon, TMessageIcon::Error);
    }

    void requestsAreServedWhileThePromptIsOpen() {
        FHome->Encoder("put guest " + GuestCard);
        TMainForm form;
        form.show();
        std::string duringPrompt;
        TDialogAnswer<TCheckPasswordForm> prompt([&](TCheckPasswordForm& d) {
            duringPrompt = AnswerOf(FHome->Port(), ReadRequest);
            Cancel(d);
        });
        QVERIFY(!form.close());
        QVERIFY(prompt.Answered());
        QCOMPARE(duringPrompt, ReadAnswer);
        QCOMPARE(AnswerOf(FHome->Port(), ReadRequest), ReadAnswer);  // refused: the listener goes on
    }

    void destroyingTheWindowStopsTheListener() {
        {
            TMainForm form;
            QCOMPARE(AnswerOf(FHome->Port(), ReadRequest).substr(0, 14), std::string("<DoorResponse>"));
        }
        QCOMPARE(AnswerOf(FHome->Port(), ReadRequest), std::string());
        QVERIFY(FHome->Messages.Shown().isEmpty());
    }

    void changingThePassword() {
        TMainForm form;
        TDialogAnswer<TCheckPasswordForm> prompt(Enter("tesvik"));
        bool openAfterMismatch = false;
        QStringList keptAfterMismatch;
        TDialogAnswer<TChangePasswordForm> change([&](TChangePasswordForm& d) {
            d.edtPswd->setText("new pass");
            d.edtConfirmPswd->setText("New pass");
            d.btnOK->click();
            openAfterMismatch = d.isVisible();
            keptAfterMismatch = QStringList{d.edtPswd->text(), d.edtConfirmPswd->text()};
            d.edtConfirmPswd->setText(" new pass ");
            d.btnOK->click();
        });
        form.ChangePasswordAction->trigger();
        QVERIFY(prompt.Answered());
        QVERIFY(change.Answered());
        QVERIFY(!change.LeftOpen());
        QVERIFY(openAfterMismatch);
        QCOMPARE(keptAfterMismatch, QStringList({"new pass", "New pass"}));
        const auto& shown = FHome->Messages.Shown();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].Text, QString("您两次输入的密码不一致，请重新输入！"));
        QCOMPARE(shown[0].Caption, QString("提示"));
        QCOMPARE(shown[0].Icon, TMessageIcon::Error);
        QCOMPARE(shown[1].Text, QString("管理员密码更改成功！"));
        QCOMPARE(shown[1].Caption, QString("提示"));
        QCOMPARE(shown[1].Icon, TMessageIcon::Information);

        // Saved as a digest, with every other key of SysOption at its start-up value.
        const TIniFile ini(FHome->OptionFile());
        QVERIFY(QString::fromStdString(ini.ReadString("SysOption", "Password", "")).startsWith("$argon2id$"));
        QCOMPARE(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), FHome->Port());
        QCOMPARE(ini.ReadString("SysOption", "HandPortNo", ""), std::string("8886"));
        QCOMPARE(ini.ReadString("SysOption", "PolicePortNo", ""), std::string("8885"));
        QCOMPARE(ini.ReadString("SysOption", "MemberPortNo", ""), std::string("8883"));
        QCOMPARE(ini.ReadString("SysOption", "ScanPortNo", ""), std::string("8881"));
        QCOMPARE(ini.ReadString("SysOption", "WriteLog", ""), std::string("1"));
        QCOMPARE(ini.ReadString("DoorlockOption", "DelayMinutes", ""), std::string("0"));
        QCOMPARE(ini.ReadString("DoorlockOption", "UseNativeDoorlockDb", ""), std::string("0"));
        QCOMPARE(ini.ReadString("DoorlockOption", "PmsServer", ""), std::string("127.0.0.1"));
        QCOMPARE(ini.ReadString("DoorlockOption", "PmsServerPort", ""), std::string("9873"));
        QCOMPARE(ini.ReadString("DoorlockOption", "AppPath", ""), FHome->EncoderDir().string());
        QCOMPARE(ini.ReadString("DoorlockOption", "PortName", "(none)"), std::string("(none)"));

        // From now on only the new password passes.
        FHome->Messages.Clear();
        form.show();
        {
            TDialogAnswer<TCheckPasswordForm> old([](TCheckPasswordForm& d) {
                Enter("tesvik")(d);
                Cancel(d);
            });
            QVERIFY(!form.close());
            QVERIFY(old.Answered());
            QCOMPARE(FHome->Messages.Shown().size(), 1);
        }
        TDialogAnswer<TCheckPasswordForm> fresh(Enter("new pass"));
        QVERIFY(form.close());
    }

    void aRefusedPromptOpensNoGuardedDialog_data() {
        QTest::addColumn<bool>("options");
        QTest::newRow("options") << true;
        QTest::newRow("change password") << false;
    }
    void aRefusedPromptOpensNoGuardedDialog() {
        QFETCH(bool, options);
        TMainForm form;
        TDialogAnswer<TCheckPasswordForm> prompt([](TCheckPasswordForm& d) {
            Enter("wrong")(d);
            Cancel(d);
        });
        TDialogAnswer<TOptionForm> optionForm([](TOptionForm& d) { d.CancelBtn->click(); });
        TDialogAnswer<TChangePasswordForm> changeForm([](TChangePasswordForm& d) { d.btnCancel->click(); });
        (options ? form.OptionAction : form.ChangePasswordAction)->trigger();
        QVERIFY(prompt.Answered());
        QVERIFY(!optionForm.Answered());
        QVERIFY(!changeForm.Answered());
        QVERIFY(FHome->Device.Calls().empty());
    }

    void optionsOpenTheDevicesOptionDialogAfterThePassword() {
        TMainForm form;
        TDialogAnswer<TCheckPasswordForm> prompt(Enter("tesvik"));
        QString caption;
        TDialogAnswer<TOptionForm> optionForm([&](TOptionForm& d) {
            caption = d.windowTitle();
            d.CancelBtn->click();
        });
        form.OptionAction->trigger();
        QVERIFY(prompt.Answered());
        QVERIFY(optionForm.Answered());
        QCOMPARE(caption, QString("澄石门锁QX-50接口配置"));
        QCOMPARE(FHome->Device.Calls(), std::vector<std::string>({"ShowOptions"}));
    }

    void saveErrorOfThePasswordKeepsTheDialog() {
        TMainForm form;
        const std::string unwritable = (FHome->Home() / "missing" / "Option.ini").string();
        SysOption->FileName = unwritable;
        TDialogAnswer<TCheckPasswordForm> prompt(Enter("tesvik"));
        bool openAfterError = false;
        TDialogAnswer<TChangePasswordForm> change([&](TChangePasswordForm& d) {
            d.edtPswd->setText("another");
            d.edtConfirmPswd->setText("another");
            d.btnOK->click();
            openAfterError = d.isVisible();
            d.btnCancel->click();
        });
        form.ChangePasswordAction->trigger();
        QVERIFY(change.Answered());
        QVERIFY(openAfterError);
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        const auto& shown = FHome->Messages.Shown().first();
        QCOMPARE(shown.Caption, DoorlockTitle);
        QCOMPARE(shown.Icon, TMessageIcon::Error);
        QVERIFY2(shown.Text.contains(QString::fromStdString(unwritable)), qPrintable(shown.Text));
        QVERIFY(SysOption->VerifyPassword("another"));  // in force in memory
    }

    void aboutBoxOpensWithoutPassword() {
        TMainForm form;
        TDialogAnswer<TCheckPasswordForm> unexpected(Cancel);
        QStringList texts;
        bool memoEmptyAndDisabled = false;
        bool makerNamed = false;
        TDialogAnswer<TAboutForm> about([&](TAboutForm& d) {
            texts << d.windowTitle() << d.lblAppTitle->text() << d.lblVersion->text();
            memoEmptyAndDisabled = d.mmo->toPlainText().isEmpty() && !d.mmo->isEnabled();
            makerNamed = !d.lblCopyright->text().isEmpty() && !d.lblCompany->text().isEmpty();
            d.btnOK->click();
        });
        form.AboutAction->trigger();
        QVERIFY(about.Answered());
        QVERIFY(!about.LeftOpen());
        QVERIFY(!unexpected.Answered());
        QCOMPARE(texts, QStringList({"关于 岚帆Tavo门锁接口", DoorlockTitle, "版本 1.0.0.0"}));
        QVERIFY(memoEmptyAndDisabled);
        QVERIFY(makerNamed);
    }

    void testOpensTheDoorlockTestDialogWithoutPassword() {
        TMainForm form;
        TDialogAnswer<TCheckPasswordForm> unexpected(Cancel);
        TDialogAnswer<TDoorlockTestForm> test([](TDoorlockTestForm& d) { d.reject(); });
        form.TestAction->trigger();
        QVERIFY(test.Answered());
        QVERIFY(!unexpected.Answered());
    }

    void anErrorFromAnActionIsShownAndTheWindowRuns() {
        TFakeDoorlock broken;
        broken.Throws["ShowOptions"] = "串口设置无法读取";
        Doorlock = &broken;
        TMainForm form;
        form.show();
        TDialogAnswer<TCheckPasswordForm> prompt(Enter("tesvik"));
        form.OptionAction->trigger();
        Doorlock = &FHome->Device;
        QVERIFY(prompt.Answered());
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Text, QString("串口设置无法读取"));
        QCOMPARE(FHome->Messages.Shown().first().Caption, DoorlockTitle);
        QVERIFY(form.isVisible());
    }

    // A log that cannot be written shows in the status bar until it works again.
    void aLogThatCannotBeWrittenShowsInTheStatusBar() {
        TMainForm form;
        form.show();
        WriteLog("before");
        const std::filesystem::path log = LogFile->FileName;
        std::filesystem::remove(log);
        std::filesystem::create_directory(log);  // where the file should be: nothing can be written
        // The log looks at its name four times a second: entries are lost from then on.
        QTRY_VERIFY((WriteLog("lost"), form.ProblemLabel->FullText().contains(QStringLiteral("无法写入"))));
        QVERIFY(form.ProblemLabel->FullText().startsWith(QString::fromStdString("日志文件 " + log.string())));
        QVERIFY(form.ProblemLabel->isVisible());
        QVERIFY(DrawsRed(form.ProblemLabel));
        std::filesystem::remove(log);
        QTRY_VERIFY((WriteLog("back"), form.ProblemLabel->FullText().isEmpty()));
        QVERIFY(!form.ProblemLabel->isVisible());
        QCOMPARE(form.StatusBar->height(), 21);
        QVERIFY(ReadTodaysLog(FHome->Home()).find("back") != std::string::npos);
    }

    void aListenerThatCannotStartIsReportedAndTheWindowOpens() {
        TPortHolder holder(FHome->Port());
        {
            TMainForm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // The memo says the listener started (that line comes first) and then why it did not.
            const QString bindFailure = QStringLiteral("无法在端口 %1 上监听: ").arg(FHome->Port());
            const QStringList memo = form.InfoMemo->toPlainText().split(QLatin1Char('\n'));
            QCOMPARE(memo.size(), 2);
            QCOMPARE(memo.at(0), StartLine);
            QVERIFY2(memo.at(1).startsWith(bindFailure) && memo.at(1).size() > bindFailure.size(),
                     qPrintable(memo.at(1)));
            QTRY_VERIFY(ReadTodaysLog(FHome->Home()).find(memo.at(1).toStdString()) != std::string::npos);
            QCOMPARE(FHome->Messages.Shown().size(), 1);
            QCOMPARE(FHome->Messages.Shown().first().Caption, DoorlockTitle);
            QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Error);
            QVERIFY(!FHome->Messages.Shown().first().Text.isEmpty());
        }
    }

    // While another program holds the port, the status bar says so in red and the window tries again;
    // once the port is free it serves within a try, and the memo and the log say so once.
    void aTakenPortIsTriedAgainUntilItIsFree() {
        TPortHolder holder(FHome->Port());
        const QString port = QString::number(FHome->Port());
        const QString failure =
            QStringLiteral("无法在端口 %1 上监听: 端口已被占用（Address already in use）").arg(port);
        const QString freed = QStringLiteral("端口 %1 已空出，门锁接口监听服务器已经启动...").arg(port);
        TMainForm form(std::chrono::milliseconds(100));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(FHome->Messages.Shown().size(), 1);  // the error box of the first start
        QCOMPARE(form.ProblemLabel->FullText(), failure + QStringLiteral("（每 100 毫秒重试一次）"));
        QVERIFY(form.ProblemLabel->isVisible());
        QVERIFY(DrawsRed(form.ProblemLabel));
        QVERIFY(!form.InfoLabel->FullText().contains(QStringLiteral("监听地址")));

        const auto count = [&](const QString& Line) {
            const std::vector<std::string> log = LogEntries(FHome->Home());
            return std::count(log.begin(), log.end(), Line.toStdString());
        };

        holder.Release();
        QTRY_VERIFY_WITH_TIMEOUT(form.InfoMemo->toPlainText().endsWith(freed), 5000);
        // The tries that failed the same way added nothing.
        QCOMPARE(form.InfoMemo->toPlainText(), StartLine + "\n" + failure + "\n" + freed);
        QCOMPARE(AnswerOf(FHome->Port(), ReadRequest).substr(0, 14), std::string("<DoorResponse>"));
        QTRY_VERIFY(form.ProblemLabel->FullText().isEmpty());
        QVERIFY(!form.ProblemLabel->isVisible());
        QVERIFY(form.InfoLabel->FullText().startsWith(QStringLiteral("监听地址: 0.0.0.0:") + port));
        QCOMPARE(form.StatusBar->height(), 21);
        QVERIFY(!ReadTodaysLog(FHome->Home()).empty());
        QCOMPARE(count(freed), 1);
        QCOMPARE(count(failure), 1);
    }

    // The program without a display says so in Chinese and how to run it headless, and ends with exit
    // code 2 (not Qt's abort) before it has touched its home.
    void withoutADisplayTheProgramSaysSoAndEnds() {
        const TTempDir home;
        for (const QString display : {"", ":77"}) {
            const TProgramEnd end = RunWithoutDisplay(
                QStringLiteral(KEYBRIDGE_BIN_DIR "/keybridge"),
                {QStringLiteral("--home"), QString::fromStdString(home.Path().string())}, display);
            QVERIFY(end.Finished);
            QCOMPARE(end.ExitCode, 2);
            QVERIFY2(end.Stderr.startsWith(QStringLiteral("keybridge: 没有可用的显示，无法打开窗口（Qt: ")),
                     qPrintable(end.Stderr));
            QVERIFY2(end.Stderr.contains(QStringLiteral("不用窗口运行: keybridge --headless")),
                     qPrintable(end.Stderr));
            QVERIFY2(end.Stderr.count(QLatin1Char('\n')) == 1,
                     qPrintable(end.Stderr));  // one line, Qt's words in it
        }
        QVERIFY(std::filesystem::is_empty(home.Path()));  // no log, no lock, no database
    }

private:
    std::unique_ptr<TGuiHome> FHome;
};

QTEST_MAIN(TMainFormTest)
#include "MainFormTest.moc"
