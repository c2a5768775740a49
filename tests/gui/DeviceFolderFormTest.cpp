// The virtual devices' option dialog over the real Option.ini of a temporary home.

#include <unistd.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "base/IniFile.h"
#include "base/TextCodec.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "host/gui/DeviceFolderForm.h"
#include "tests/gui/GuiFixture.h"

namespace {
const QString Title = QStringLiteral("岚帆Tavo手牌接口");
const char* const CaptionText = "手牌接口配置";
const QString Caption = QString::fromUtf8(CaptionText);
const TDeviceFolderDialog HandDialog{CaptionText, "HandOption"};
const std::string Sections =
    "[HandOption]\r\nFolder=/srv/hand\r\n; kept as it is\r\n\r\n[MemberOption]\r\nFolder=/srv/member\r\n";

// Bytes with the first Old replaced by New.
std::string Replaced(std::string Bytes, const std::string& Old, const std::string& New) {
    const std::size_t at = Bytes.find(Old);
    if (at == std::string::npos) return "(no " + Old + ")";
    return Bytes.replace(at, Old.size(), New);
}
}  // namespace

class TDeviceFolderFormTest : public QObject {
    Q_OBJECT
private slots:
    void init() { SetApplicationTitle(Title); }
    void cleanup() { FHome.reset(); }

    void showsTheFolderOfItsOwnSection_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("folder");
        QTest::newRow("hand") << "HandOption"
                              << "/srv/hand";
        QTest::newRow("member") << "MemberOption"
                                << "/srv/member";
        QTest::newRow("police, not in the file") << "PoliceOption"
                                                 << "";
    }
    void showsTheFolderOfItsOwnSection() {
        QFETCH(QString, section);
        QFETCH(QString, folder);
        FHome = std::make_unique<TGuiHome>(Sections);
        const std::string sectionName = section.toStdString();
        TDeviceFolderForm form({CaptionText, sectionName.c_str()});
        QCOMPARE(form.windowTitle(), Caption);
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.FolderEdt->text(), folder);
        QCOMPARE(form.findChild<QLineEdit*>("FolderEdt"), form.FolderEdt);
        QCOMPARE(form.findChild<QPushButton*>("BrowseBtn")->text(), QString("浏览..."));
        QCOMPARE(form.findChild<QPushButton*>("OKBtn")->text(), QString("确定"));
        QCOMPARE(form.findChild<QPushButton*>("CancelBtn")->text(), QString("取消"));
        QVERIFY(form.OKBtn->isDefault());
    }

    void okSavesTheKeyAndKeepsEveryOtherLine_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("oldLine");  // the line the save replaces; none: a section is added
        QTest::newRow("key there") << "HandOption"
                                   << "Folder=/srv/hand";
        QTest::newRow("section there") << "MemberOption"
                                       << "Folder=/srv/member";
        QTest::newRow("new section") << "PoliceOption"
                                     << "";
    }
    void okSavesTheKeyAndKeepsEveryOtherLine() {
        QFETCH(QString, section);
        QFETCH(QString, oldLine);
        FHome = std::make_unique<TGuiHome>(Sections);
        QCOMPARE(ReadFileBytes(FHome->OptionFile()), Before());
        const std::string sectionName = section.toStdString();
        TDeviceFolderForm form({CaptionText, sectionName.c_str()});
        form.show();
        form.FolderEdt->setText(QStringLiteral("/srv/前台 1"));
        form.OKBtn->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Text, QString("请重新启动程序,以启用设置的参数！"));
        QCOMPARE(FHome->Messages.Shown().first().Caption, QString("提示"));
        QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Information);

        const std::string line = Utf8ToGbk("Folder=/srv/前台 1");  // Option.ini is GBK text
        const std::string expected = oldLine.isEmpty()
                                         ? Before() + "[" + section.toStdString() + "]\r\n" + line + "\r\n"
                                         : Replaced(Before(), oldLine.toStdString(), line);
        QCOMPARE(ReadFileBytes(FHome->OptionFile()), expected);
        QCOMPARE(TIniFile(FHome->OptionFile()).ReadString(section.toStdString(), "Folder", ""),
                 std::string("/srv/前台 1"));
    }

    void cancelSavesNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel button") << false;
        QTest::newRow("Esc key") << true;
    }
    void cancelSavesNothing() {
        QFETCH(bool, escape);
        FHome = std::make_unique<TGuiHome>(Sections);
        TDeviceFolderForm form(HandDialog);
        form.show();
        form.FolderEdt->setText("/elsewhere");
        if (escape)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.CancelBtn->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(!form.isVisible());
        QCOMPARE(ReadFileBytes(FHome->OptionFile()), Before());
        QVERIFY(FHome->Messages.Shown().isEmpty());
    }

    void anOptionIniThatCannotBeWrittenShowsTheErrorBox_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only file in a read-only folder") << "chmod";
        QTest::newRow("read-only file system") << "proc";
        QTest::newRow("folder missing") << "missing";
    }
    void anOptionIniThatCannotBeWrittenShowsTheErrorBox() {
        QFETCH(QString, how);
        FHome = std::make_unique<TGuiHome>(Sections);
        std::string file = FHome->OptionFile().string();
        if (how == "chmod") {
            // The owner can still write when it is the superuser; the two other rows cover that case.
            if (geteuid() == 0) QSKIP("the superuser writes read-only files");
            std::filesystem::permissions(file, std::filesystem::perms::owner_read);
            std::filesystem::permissions(
                FHome->Home(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        } else {
            file = how == "proc" ? "/proc/version" : (FHome->Home() / "missing" / "Option.ini").string();
        }
        const std::string before = ReadFileBytes(file);
        SysOption->FileName = file;
        TDeviceFolderForm form(HandDialog);
        form.show();
        form.FolderEdt->setText("/srv/new");
        form.OKBtn->click();
        std::filesystem::permissions(FHome->Home(), std::filesystem::perms::owner_all);

        QVERIFY(form.isVisible());
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Caption, Title);
        QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Error);
        QCOMPARE(FHome->Messages.Shown().first().Text,
                 QString::fromStdString("无法写入（Unable to write to " + file + "）"));
        QCOMPARE(ReadFileBytes(file), before);
    }

    // Option.ini that has become a file that is not text since the start: the save would drop every other
    // setting in it, so the dialog says why and leaves it as it is.
    void anOptionIniThatCannotBeReadIsNotWritten() {
        FHome = std::make_unique<TGuiHome>(Sections);
        const std::string garbage = Before() + std::string("\x01\x02", 2);
        WriteFileBytes(FHome->OptionFile(), garbage);
        TDeviceFolderForm form(HandDialog);
        form.show();
        form.FolderEdt->setText("/srv/new");
        form.OKBtn->click();

        QVERIFY(form.isVisible());
        QCOMPARE(FHome->Messages.Shown().size(), 1);
        QCOMPARE(FHome->Messages.Shown().first().Icon, TMessageIcon::Error);
        QCOMPARE(
            FHome->Messages.Shown().first().Text,
            QString::fromStdString("设置文件 " + FHome->OptionFile().string() +
                                   " 无法读取: 它不是文本文件（第 " + std::to_string(Before().size() + 1) +
                                   " 个字节是控制字符 0x01）；为免丢失其中的设置，不写入该文件"));
        QCOMPARE(ReadFileBytes(FHome->OptionFile()), garbage);
    }

    void browsePutsTheChosenFolderIntoTheEdit() {
        FHome = std::make_unique<TGuiHome>();
        const QString start = QString::fromStdString(FHome->Home().string());
        const QString chosen = QString::fromStdString((FHome->Home() / "encoder").string());
        TDeviceFolderForm form(HandDialog);
        form.show();
        form.FolderEdt->setText(start);

        QString shownAt;
        {
            TDialogAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
                shownAt = dialog.directory().absolutePath();
                dialog.selectFile(chosen);
                QMetaObject::invokeMethod(&dialog, "accept");  // protected: its slot
            });
            form.BrowseBtn->click();
            QVERIFY(answer.Answered());
        }
        QCOMPARE(shownAt, start);
        QCOMPARE(form.FolderEdt->text(), chosen);

        {
            TDialogAnswer<QFileDialog> answer([](QFileDialog& dialog) { dialog.reject(); });
            form.BrowseBtn->click();
            QVERIFY(answer.Answered());
        }
        QCOMPARE(form.FolderEdt->text(), chosen);
        QCOMPARE(TIniFile(FHome->OptionFile()).ReadString("HandOption", "Folder", "(none)"),
                 std::string("(none)"));
    }

private:
    // Option.ini as the fixture writes it with Sections.
    std::string Before() const {
        return "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FHome->Port()) +
               "\r\n[DoorlockOption]\r\nAppPath=" + FHome->EncoderDir().string() + "\r\n" + Sections;
    }

    std::unique_ptr<TGuiHome> FHome;
};

QTEST_MAIN(TDeviceFolderFormTest)
#include "DeviceFolderFormTest.moc"
