// The main window's status bar over homes with problems, served as keybridge serves the door-lock kind
// (its encoder opened from the settings, the record store, the listener), and Qt's own button texts.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTranslator>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/DateTime.h"
#include "doorlock/DoorlockInterface.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "gui/ElidedLabel.h"
#include "gui/MessageDialogs.h"
#include "host/FrontEnd.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/StatusReport.h"
#include "host/gui/MainFormUnit.h"
#include "tests/gui/DrawsRed.h"
#include "tests/gui/GuiFixture.h"

namespace {
const QString StartLine = QStringLiteral("门锁接口监听服务器已经启动...");
constexpr int Patience = 30000;  // ms; every wait below ends as soon as its condition holds

// Runs While with the real main window open, as the window front end would show it.
class TOpenWindow : public TFrontEnd {
public:
    explicit TOpenWindow(std::function<void(TMainForm&)> While) : FWhile(std::move(While)) {}
    void Run() override {
        TMainForm form;
        form.show();
        FWhile(form);
    }

private:
    std::function<void(TMainForm&)> FWhile;
};

// Serves the door-lock kind of the process set up by the caller, with the main window for its front end.
void ServeWithWindow(std::function<void(TMainForm&)> While) {
    TOpenWindow window(std::move(While));
    DoorlockKind.Serve(window);
}

QStringList Problems(const TMainForm& Form) {
    return Form.ProblemLabel->FullText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool Shows(const TMainForm& Form, const QString& Beginning) {
    for (const QString& line : Problems(Form)) {
        if (line.startsWith(Beginning)) return true;
    }
    return false;
}

// Writes the home's Option.ini again with AppPath pointing at Folder.
void SetAppPath(const TDoorlockHome& Home, const std::filesystem::path& Folder) {
    const std::filesystem::path ini = Home.Home() / "Option.ini";
    std::string text = ReadFileBytes(ini);
    const std::string from = "AppPath=" + Home.EncoderFolder();
    text.replace(text.find(from), from.size(), "AppPath=" + Folder.string());
    WriteFileBytes(ini, text);
}

std::string IssueRequest() {
    const TDateTime now = Now();
    return DoorRequest(
        "IssueCard", {"REQ", "REG-7", "1", "2", "15", "Guest", FormatDateTime("yyyy-mm-dd", now + 1), "14:30",
                      FormatDateTime("yyyy-mm-dd", now + 3), "12:00", "0"});
}
}  // namespace

class TStatusBarTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        // Qt's translations, where a test loaded them.
        qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly));
    }

    // A wrong AppPath, no database with the record store switched on, and a setting that does not parse:
    // each shows in the status bar, one line each, while the memo keeps only its start line.
    void brokenHomeShowsEachProblem() {
        TDoorlockHome home;
        home.Prepare("UseNativeDoorlockDb=1\r\nDelayMinutes=abc\r\n", "", false);
        SetAppPath(home, home.Home() / "no-such-folder");
        TMessageRecorder messages;
        TProcessGuard process(home.Home());
        PrepareKindWindows();  // as the window front end does

        QStringList shown, reported;
        QString memo;
        bool barVisible = false;
        int barHeight = 0;
        ServeWithWindow([&](TMainForm& form) {
            QVERIFY(QTest::qWaitFor([&] { return !Problems(form).isEmpty(); }, Patience));
            shown = Problems(form);
            memo = form.InfoMemo->toPlainText();
            barVisible = form.ProblemLabel->isVisible();
            barHeight = form.StatusBar->height();
            for (const TStatusLine& line : StatusReport()) {
                if (line.Problem) reported << QString::fromStdString(line.Text);
            }
        });

        QCOMPARE(shown.size(), 3);
        QVERIFY2(shown[0].startsWith(QStringLiteral("门锁发卡器: ")) &&
                     shown[0].contains(QStringLiteral("打开失败")),
                 qPrintable(shown[0]));
        QVERIFY2(shown[0].contains(QStringLiteral("no-such-folder")), qPrintable(shown[0]));
        QVERIFY2(
            shown[1].startsWith(QStringLiteral("记录库: ")) && shown[1].contains(QStringLiteral("无法使用")),
            qPrintable(shown[1]));
        QVERIFY2(shown[2].contains(QStringLiteral("DelayMinutes=abc")), qPrintable(shown[2]));
        QCOMPARE(shown, reported);  // the same lines the console and the log get
        QVERIFY(barVisible);
        QVERIFY2(barHeight >= 3 * QFontMetrics(QApplication::font()).lineSpacing(),
                 qPrintable(QString::number(barHeight)));
        QCOMPARE(memo, StartLine);
        QVERIFY(messages.Shown().isEmpty());
    }

    // Problems that go away while the window is open leave the status bar: the encoder opened after its
    // folder was set right, and audit rows that waited until the database was made. (The log: the main
    // window's test.)
    void resolvedProblemsLeaveTheStatusBar() {
        TDoorlockHome home;
        home.Prepare("SaveDoorlockRecord=1\r\n", "", false);
        SetAppPath(home, home.Home() / "no-such-folder");
        TMessageRecorder messages;
        TProcessGuard process(home.Home());
        PrepareKindWindows();  // as the window front end does

        ServeWithWindow([&](TMainForm& form) {
            QVERIFY(Shows(form, QStringLiteral("门锁发卡器: ")));
            QVERIFY(Shows(form, QStringLiteral("记录库: ")));

            // The operator sets the folder in the options and opens the port in the test dialog.
            Option->AppPath = home.EncoderFolder();
            QVERIFY(Doorlock->Open());
            QVERIFY(QTest::qWaitFor([&] { return !Shows(form, QStringLiteral("门锁发卡器: ")); }, Patience));

            // A card is written while the database is missing: its audit row waits, and says so.
            const std::optional<std::string> answer = home.Send(IssueRequest());
            QVERIFY(answer && answer->find("<ResultCode>200</ResultCode>") != std::string::npos);
            QVERIFY(QTest::qWaitFor(
                [&] { return Problems(form).contains(QStringLiteral("等待写入记录库的发卡记录: 1 条")); },
                Patience));
            // The store may be trying the waiting row at this moment; SQLite then refuses the one that
            // would wait on the other ("database is locked"), and that one tries again.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    try {
                        TDoorlockRecordManager::CreateTables(RecordStoreConnection(home.Home()));
                        return true;
                    } catch (const std::runtime_error& e) {
                        if (std::string(e.what()).find("database is locked") == std::string::npos) throw;
                        return false;
                    }
                },
                Patience));
            QVERIFY(QTest::qWaitFor([&] { return !Shows(form, QStringLiteral("等待写入记录库的发卡记录")); },
                                    Patience));
            QVERIFY(QTest::qWaitFor([&] { return !Shows(form, QStringLiteral("记录库: ")); }, Patience));
            QCOMPARE(
                QueryRows(home.Home() / "Client.mdb", "select count(*) from T_IssueCardRecord").at(0).at(0),
                std::string("1"));

            QCOMPARE(form.InfoMemo->toPlainText(), StartLine);
        });
        QVERIFY(messages.Shown().isEmpty());
    }

    // A good home: what the window serves with (the address, the encoder, the store) stands in the status
    // bar, and after an IssueCard the request too, with its time, room, result and card number.
    void aGoodHomeShowsWhatItServesAndTheLastRequest() {
        TDoorlockHome home;
        home.Prepare("SaveDoorlockRecord=1\r\n");
        TMessageRecorder messages;
        TProcessGuard process(home.Home());
        PrepareKindWindows();

        QString before, after, last;
        std::optional<std::string> answer;
        bool noProblem = false, lastHidden = false, lastWhole = false, lastRed = true;
        ServeWithWindow([&](TMainForm& form) {
            QVERIFY(QTest::qWaitFor(
                [&] { return form.InfoLabel->FullText().contains(QStringLiteral("记录库: ")); }, Patience));
            before = form.InfoLabel->FullText();
            lastHidden = !form.LastOperationLabel->isVisible();
            answer = home.Send(IssueRequest());
            QVERIFY(QTest::qWaitFor([&] { return form.LastOperationLabel->isVisible(); }, Patience));
            after = form.InfoLabel->FullText();
            last = form.LastOperationLabel->FullText();
            lastWhole = form.LastOperationLabel->text() == last;  // not cut at the designed width
            lastRed = DrawsRed(form.LastOperationLabel);
            noProblem = form.ProblemLabel->FullText().isEmpty() && !form.ProblemLabel->isVisible();

            // A read of the erased card fails: in red until a request succeeds again.
            home.Send(DoorRequest("EraseCard"));
            home.Send(DoorRequest("ReadCard"));
            QVERIFY(QTest::qWaitFor(
                [&] { return form.LastOperationLabel->FullText().endsWith(QStringLiteral(" 读卡失败")); },
                Patience));
            QVERIFY(DrawsRed(form.LastOperationLabel));
            QVERIFY(form.ProblemLabel->FullText().isEmpty());  // not a problem of the program
        });

        QVERIFY(noProblem);
        const QStringList parts = before.split(QStringLiteral(" | "));
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], QStringLiteral("监听地址: 0.0.0.0:%1").arg(home.FPort));
        QVERIFY2(parts[1].startsWith(QStringLiteral("门锁发卡器: 库 ")) &&
                     parts[1].endsWith(QStringLiteral("已打开")),
                 qPrintable(parts[1]));
        QVERIFY2(
            parts[2].startsWith(QStringLiteral("记录库: ")) && parts[2].endsWith(QStringLiteral("已连接")),
            qPrintable(parts[2]));
        QVERIFY(answer && answer->find("<ResultCode>200</ResultCode>") != std::string::npos);
        const std::size_t at = answer->find("<CardNo>");
        const std::string cardNo = answer->substr(at + 8, answer->find("</CardNo>") - at - 8);
        const QRegularExpression expected(
            QStringLiteral("^上次操作: \\d\\d:\\d\\d:\\d\\d 房间\\(15\\)发卡成功，卡号 %1$")
                .arg(QString::fromStdString(cardNo)));
        QCOMPARE(after, before);
        QVERIFY(lastHidden);
        QVERIFY2(expected.match(last).hasMatch(), qPrintable(last));
        QVERIFY(lastWhole);
        QVERIFY(!lastRed);
        QVERIFY(messages.Shown().isEmpty());
    }

    // A problem longer than the window is wide is cut to the width, whole in the tooltip; the window keeps
    // its width.
    void aLongProblemIsCutToTheWindowsWidth() {
        TGuiHome home;
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int width = form.width();
        QString problem = QStringLiteral("记录库: 无法使用: ");
        while (problem.size() < 600)
            problem += QStringLiteral("Cannot establish connection to the database; ");
        SetLiveProblem("long", problem.toStdString());
        QTRY_COMPARE(form.ProblemLabel->FullText(), problem);

        QCOMPARE(form.width(), width);
        const QString shown = form.ProblemLabel->text();
        QVERIFY2(shown.endsWith(QChar(0x2026)) && problem.startsWith(shown.chopped(1)), qPrintable(shown));
        QVERIFY(form.ProblemLabel->fontMetrics().horizontalAdvance(shown) <= form.ProblemLabel->width());
        QCOMPARE(form.ProblemLabel->toolTip(), problem);
        QVERIFY(form.ProblemLabel->height() <
                2 * form.ProblemLabel->fontMetrics().lineSpacing());  // one line
        SetLiveProblem("long", "");
    }

    // With Qt's Chinese translations installed, a message box's standard buttons read "确定" and "取消".
    void standardButtonsReadChinese() {
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
            QSKIP("Qt's Chinese translations (Debian package qt6-translations-l10n) are not installed");
        QVERIFY(LoadQtTranslations());
        QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("?"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    }

    // Without them the program runs on with Qt's English texts.
    void missingTranslationsLeaveEnglishButtons() {
        const TTempDir empty;
        QVERIFY(!LoadQtTranslations(QString::fromStdString(empty.Path().string())));
        QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("?"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
    }
};

QTEST_MAIN(TStatusBarTest)
#include "StatusBarTest.moc"
