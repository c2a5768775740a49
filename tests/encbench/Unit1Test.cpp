// The bench tool's window over the real virtual encoder: a lock-system folder in a temporary folder, and
// a working folder of its own whose info.ini names it. Message boxes are recorded instead of shown.

#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "encbench/gui/Unit1.h"
#include "gui/ElidedLabel.h"
#include "gui/MessageDialogs.h"
#include "icdll/EncoderFolder.h"
#include "icdll/ICDLL.h"
#include "tests/encbench/BenchFolders.h"
#include "tests/gui/DrawsRed.h"
#include "tests/gui/WithoutDisplay.h"
#include "tests/icdll/TestIcdll.h"

namespace fs = std::filesystem;

namespace {

const QString DefaultCaption = QStringLiteral("衡岭瑞通QX-50发卡机接口");
const QString Title = QStringLiteral("encbench");
const std::string ExampleCard = "00100201524031514202403171230";

QDateTime At(int Year, int Month, int Day, int Hour, int Minute, int Second = 0) {
    return QDateTime(QDate(Year, Month, Day), QTime(Hour, Minute, Second), Qt::UTC);
}

// The local wall-clock time as the pickers hold it.
QDateTime WallClock() {
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime(now.date(), now.time(), Qt::UTC);
}

std::string ReadBytes(const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class TEncbenchTest : public QObject, private TBenchFolders {
    Q_OBJECT

    std::optional<QTemporaryDir> FDir;
    QDateTime FCreatedFrom, FCreatedBy;  // around the creation of the window under test
    std::unique_ptr<TMessageRecorder> FMessages;
    QString FStartFolder;

    QStringList Shown() const {
        QStringList texts;
        for (const auto& box : FMessages->Shown()) texts << box.Text;
        return texts;
    }
    // Every box but the last is a plain message under the application title; the last is the error box.
    void VerifyEndsInErrorBox(const QString& Error) const {
        const auto& shown = FMessages->Shown();
        QVERIFY(!shown.isEmpty());
        for (qsizetype i = 0; i + 1 < shown.size(); ++i) QCOMPARE(shown[i].Icon, TMessageIcon::None);
        QCOMPARE(shown.last().Icon, TMessageIcon::Error);
        QCOMPARE(shown.last().Caption, Title);
        QCOMPARE(shown.last().Text, Error);
    }

    // A form whose port is open on the fixture's encoder, with no box shown yet.
    std::unique_ptr<TForm1> OpenForm() {
        auto form = std::make_unique<TForm1>();
        form->BOpenPort->click();
        FMessages->Clear();
        return form;
    }

    struct TMessages {
        int Value;  // a result code or a card kind
        const char* Read;
        const char* Write;
        const char* Erase;
    };
    static void AddMessageColumns() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("messages");
    }
    static void AddMessageRow(const QByteArray& Name, const TMessages& Row) {
        QTest::newRow(Name.constData())
            << Row.Value
            << QStringList{QString::fromUtf8(Row.Read), QString::fromUtf8(Row.Write),
                           QString::fromUtf8(Row.Erase)};
    }

    static void SetCard(TForm1& Form, const QString& Building, const QString& Floor, const QString& Room) {
        Form.Edit2->setText(Building);
        Form.Edit3->setText(Floor);
        Form.Edit1->setText(Room);
    }

private slots:
    void initTestCase() {
        SetApplicationTitle(Title);
        FStartFolder = QDir::currentPath();
    }

    void init() {
        FDir.emplace();
        QVERIFY(FDir->isValid());
        Root = fs::path(FDir->path().toStdString());
        MakeFolders();
        QVERIFY(QDir::setCurrent(QString::fromStdString(WorkDir().string())));
        FMessages = std::make_unique<TMessageRecorder>();
    }

    void cleanup() {
        ::ClosePort();
        FMessages.reset();
        QDir::setCurrent(FStartFolder);
        FDir.reset();
    }

    void windowFollowsTheDesign() {
        FCreatedFrom = WallClock().addMSecs(-999);  // the pickers hold whole seconds
        TForm1 form;
        FCreatedBy = WallClock();
        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QCOMPARE(form.windowTitle(), DefaultCaption);  // info.ini has no caption
        QCOMPARE(form.size(), QSize(285, 240));
        QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(form.windowFlags().testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

        // Rows from top to bottom: label, input(s), start value.
        struct TRow {
            const char* Label;
            QWidget* Input;
            QString Start;
        };
        const TRow rows[] = {
            {"房号", form.Edit1, QStringLiteral("1")},     {"楼号", form.Edit2, QStringLiteral("1")},
            {"楼层", form.Edit3, QStringLiteral("1")},     {"卡号", form.Edit4, QString()},
            {"开始时间", form.DateTimePicker1, QString()}, {"结束时间", form.DateTimePicker2, QString()},
        };
        int lastTop = -1;
        for (const TRow& row : rows) {
            const QString caption = QString::fromUtf8(row.Label);
            QLabel* label = nullptr;
            for (QLabel* l : form.findChildren<QLabel*>())
                if (l->text() == caption) label = l;
            QVERIFY2(label != nullptr, row.Label);
            QVERIFY(label->alignment().testFlag(Qt::AlignHCenter));
            QVERIFY(label->geometry().right() < row.Input->x());
            QCOMPARE(label->y(), row.Input->y());
            QVERIFY(row.Input->y() > lastTop);
            lastTop = row.Input->y();
            if (auto* edit = qobject_cast<QLineEdit*>(row.Input)) QCOMPARE(edit->text(), row.Start);
        }
        QVERIFY(!form.Edit4->isEnabled());
        QVERIFY(form.Edit1->isEnabled() && form.Edit2->isEnabled() && form.Edit3->isEnabled());

        // A card valid from now (the wall clock, to the second) for two days.
        const QDateTime start = form.DateTimePicker1->dateTime();
        QVERIFY2(start >= FCreatedFrom && start <= FCreatedBy, qPrintable(start.toString()));
        QCOMPARE(form.DateTimePicker3->dateTime(), start);
        QCOMPARE(form.DateTimePicker2->dateTime(), start.addDays(2));
        QCOMPARE(form.DateTimePicker4->dateTime(), start.addDays(2));
        QCOMPARE(form.DateTimePicker3->y(), form.DateTimePicker1->y());
        QCOMPARE(form.DateTimePicker4->y(), form.DateTimePicker2->y());
        QVERIFY(form.DateTimePicker3->x() > form.DateTimePicker1->x());
        QVERIFY(form.DateTimePicker1->displayedSections().testFlag(QDateTimeEdit::DaySection));
        QVERIFY(!form.DateTimePicker1->displayedSections().testFlag(QDateTimeEdit::HourSection));
        QVERIFY(form.DateTimePicker3->displayedSections().testFlag(QDateTimeEdit::SecondSection));
        QVERIFY(!form.DateTimePicker3->displayedSections().testFlag(QDateTimeEdit::DaySection));

        // Below the rows, left to right, inside the window.
        const std::pair<QPushButton*, const char*> buttons[] = {{form.BOpenPort, "打开串口"},
                                                                {form.BRead, "读卡"},
                                                                {form.BWrite, "写卡"},
                                                                {form.BCancel, "注销"},
                                                                {form.BClossPort, "关闭串口"}};
        const char* const names[] = {"BOpenPort", "BRead", "BWrite", "BCancel", "BClossPort"};
        int lastRight = -1;
        for (std::size_t i = 0; i < std::size(buttons); ++i) {
            QPushButton* button = buttons[i].first;
            QCOMPARE(button, form.findChild<QPushButton*>(QString::fromLatin1(names[i])));
            QCOMPARE(button->text(), QString::fromUtf8(buttons[i].second));
            QVERIFY(button->y() > form.DateTimePicker2->geometry().bottom());
            QVERIFY(button->x() > lastRight);
            QVERIFY(button->geometry().right() < 285 && button->geometry().bottom() < 240);
            lastRight = button->geometry().right();
        }
        QVERIFY(FMessages->Shown().isEmpty());
    }

    void captionComesFromGbkInfoIni() {
        WriteInfo("[sys]\r\ncaption=前台发卡机\r\n");
        QCOMPARE(TForm1().windowTitle(), QStringLiteral("前台发卡机"));
    }

    // No info.ini: the default caption, and the folder .\ (here the working folder, made a lock system)
    // on port 1 reach the library.
    void withoutInfoIniTheDefaultsReachTheLibrary() {
        fs::remove(InfoIni());
        TEncoderFolder::Init(WorkDir());
        TForm1 form;
        QCOMPARE(form.windowTitle(), DefaultCaption);
        form.BOpenPort->click();
        QCOMPARE(Shown(), QStringList());
        const TEncoderFolder here(WorkDir());
        QCOMPARE(here.ReadSlot(1).Beeps, 1);  // opened, then the beep of a good open
        QCOMPARE(here.ReadSlot(0).Beeps, 0);
        here.UpdateSlot(1, [](TCardSlot& slot) { slot.Put(TCardKind::Blank); });
        form.BRead->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("是新卡")});
        QCOMPARE(form.Edit4->text(), QString::number(here.ReadSlot(1).Serial));
        QVERIFY(!fs::exists(InfoIni()));  // never written
    }

    void openPortReadsInfoIniAtEachPress() {
        TForm1 form;
        const fs::path plain = Root / "plain";
        fs::create_directory(plain);

        WriteInfo(plain, InfoPort);  // not a lock-system folder: code 1
        form.BOpenPort->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("系统路径不正确")});
        QCOMPARE(FMessages->Shown().first().Icon, TMessageIcon::None);
        QCOMPARE(FMessages->Shown().first().Caption, Title);
        QCOMPARE(Slot().Beeps, 0);

        FMessages->Clear();
        WriteInfo(EncoderDir(), InfoPort);  // the same window, the next press: opens and beeps
        const std::string info = ReadBytes(InfoIni());
        form.BOpenPort->click();
        QCOMPARE(Shown(), QStringList());
        QCOMPARE(Slot().Beeps, 1);
        form.BRead->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("是新卡")});
        QCOMPARE(ReadBytes(InfoIni()), info);  // never written
    }

    void openPortFailuresOtherThanThePathShowNothing() {
        Fault({TEncoderFault::Serial, 0});
        TForm1 form;
        form.BOpenPort->click();  // code 4
        QCOMPARE(Shown(), QStringList());
        Fault({});
        form.BRead->click();  // the port stayed closed
        QCOMPARE(Shown(), QStringList{QStringLiteral("串口通信错误")});
    }

    void gbkPathReachesTheLibraryAsItsFolder() {
        const fs::path folder = Root / fs::path(u8"门锁系统");
        TEncoderFolder::Init(folder);
        WriteInfo(folder, 5);
        TForm1 form;
        form.BOpenPort->click();
        QCOMPARE(Shown(), QStringList());
        QCOMPARE(TEncoderFolder(folder).ReadSlot(5).Beeps, 1);
    }

    void closePortClosesAndClosingTheWindowDoesNot() {
        auto form = OpenForm();
        form->BClossPort->click();
        form->BRead->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("串口通信错误")});

        FMessages->Clear();
        form = OpenForm();
        form.reset();
        std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
        std::int32_t number = 0;
        QCOMPARE(int(::ReadCard(buffer, ICDLL_BUFFER_SIZE - 1, &number)), int(ICDLL_BLANK_CARD));
        QCOMPARE(Shown(), QStringList());
    }

    void exampleCardIsWrittenAndReadBack() {
        auto form = OpenForm();
        SetCard(*form, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("15"));
        form->DateTimePicker1->setDateTime(At(2024, 3, 15, 9, 0));
        form->DateTimePicker3->setDateTime(At(2024, 3, 15, 14, 20));
        form->DateTimePicker2->setDateTime(At(2024, 3, 17, 0, 0));
        form->DateTimePicker4->setDateTime(At(2024, 3, 17, 12, 30));
        form->BWrite->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("写卡成功")});
        QCOMPARE(Slot().Card, TCardKind::Guest);
        QCOMPARE(Slot().Data, ExampleCard);

        // Read it back into a window that shows something else.
        FMessages->Clear();
        form = std::make_unique<TForm1>();
        form->BRead->click();
        QCOMPARE(Shown(), (QStringList{QStringLiteral("读卡成功"), QString::fromStdString(ExampleCard)}));
        QCOMPARE(form->Edit1->text(), QStringLiteral("015"));
        QCOMPARE(form->Edit2->text(), QStringLiteral("001"));
        QCOMPARE(form->Edit3->text(), QStringLiteral("002"));
        QCOMPARE(form->Edit4->text(), QString::number(Slot().Serial));
        QCOMPARE(form->DateTimePicker1->dateTime(), At(2024, 3, 15, 14, 20));
        QCOMPARE(form->DateTimePicker3->dateTime(), At(2024, 3, 15, 14, 20));
        QCOMPARE(form->DateTimePicker2->dateTime(), At(2024, 3, 17, 12, 30));
        QCOMPARE(form->DateTimePicker4->dateTime(), At(2024, 3, 17, 12, 30));
        QCOMPARE(form->DateTimePicker4->text(), QStringLiteral("12:30:00"));
        QCOMPARE(form->DateTimePicker2->text(), QStringLiteral("2024-03-17"));
    }

    // The moment is the date of the date picker and the time of day of the time picker, seconds dropped.
    void validityTakesTheTimeOfTheTimePickers() {
        auto form = OpenForm();
        SetCard(*form, QStringLiteral("0"), QStringLiteral("999"), QStringLiteral("7"));
        form->DateTimePicker1->setDateTime(At(2024, 3, 15, 23, 59, 59));
        form->DateTimePicker3->setDateTime(At(2019, 1, 1, 0, 5, 59));
        form->DateTimePicker2->setDateTime(At(2024, 3, 17, 8, 0));
        form->DateTimePicker4->setDateTime(At(2020, 1, 1, 12, 30, 45));
        form->BWrite->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("写卡成功")});
        QCOMPARE(Slot().Data, std::string("000999007") + "2403150005" + "2403171230");
        QCOMPARE(form->DateTimePicker1->dateTime(), At(2024, 3, 15, 0, 5, 59));
        QCOMPARE(form->DateTimePicker2->dateTime(), At(2024, 3, 17, 12, 30, 45));
        QCOMPARE(form->DateTimePicker4->dateTime(), At(2020, 1, 1, 12, 30, 45));  // time pickers unchanged
    }

    void writeRefusesCodesThatAreNotACardsCode_data() {
        QTest::addColumn<QString>("building");
        QTest::addColumn<QString>("floor");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("error");
        const QString one = QStringLiteral("1");
        QTest::newRow("room of four digits")
            << one << one << QStringLiteral("1203")
            << QStringLiteral("卡未写入：房号 1203 超出 0 到 999 的范围，卡上放不下");
        QTest::newRow("negative floor")
            << one << QStringLiteral("-5") << one
            << QStringLiteral("卡未写入：楼层 -5 超出 0 到 999 的范围，卡上放不下");
        QTest::newRow("building 1000")
            << QStringLiteral("1000") << one << one
            << QStringLiteral("卡未写入：楼号 1000 超出 0 到 999 的范围，卡上放不下");
        QTest::newRow("letters") << one << one << QStringLiteral("15a")
                                 << QStringLiteral("'15a' 不是有效的整数");
        QTest::newRow("empty building") << QString() << one << one << QStringLiteral("'' 不是有效的整数");
        QTest::newRow("building read first") << QStringLiteral("x") << QStringLiteral("y")
                                             << QStringLiteral("z") << QStringLiteral("'x' 不是有效的整数");
    }
    void writeRefusesCodesThatAreNotACardsCode() {
        QFETCH(QString, building);
        QFETCH(QString, floor);
        QFETCH(QString, room);
        QFETCH(QString, error);
        auto form = OpenForm();
        const TCardSlot before = Slot();
        SetCard(*form, building, floor, room);
        form->BWrite->click();
        VerifyEndsInErrorBox(error);
        QCOMPARE(FMessages->Shown().size(), 1);
        QVERIFY(Slot() == before);  // the library was not called: the blank card stays blank
    }

    // A card whose end is not after its start, to the minute the card holds, opens no door: the error box
    // says so and the library is not called.
    void writeRefusesACardThatWouldOpenNoDoor_data() {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("end before start")
            << At(2024, 3, 17, 12, 30) << At(2024, 3, 15, 14, 20)
            << QStringLiteral(
                   "卡未写入：结束时间 2024-03-15 14:20 不在开始时间 2024-03-17 12:30 之后，卡打不开任何门");
        QTest::newRow("in one minute")
            << At(2024, 3, 15, 14, 20, 5) << At(2024, 3, 15, 14, 20, 55)
            << QStringLiteral(
                   "卡未写入：结束时间 2024-03-15 14:20 不在开始时间 2024-03-15 14:20 之后，卡打不开任何门");
    }
    void writeRefusesACardThatWouldOpenNoDoor() {
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QString, error);
        auto form = OpenForm();
        const TCardSlot before = Slot();
        form->DateTimePicker1->setDateTime(start);
        form->DateTimePicker3->setDateTime(start);
        form->DateTimePicker2->setDateTime(end);
        form->DateTimePicker4->setDateTime(end);
        form->BWrite->click();
        VerifyEndsInErrorBox(error);
        QCOMPARE(FMessages->Shown().size(), 1);
        QVERIFY(Slot() == before);  // the blank card stays blank, and no beep

        // One minute later is a card.
        form->DateTimePicker4->setDateTime(start.addSecs(60));
        form->DateTimePicker2->setDateTime(start.addSecs(60));
        FMessages->Clear();
        form->BWrite->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("写卡成功")});
    }

    void readDecodesTheValidity_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("month 13 becomes 1") << "2413250000" << At(2024, 1, 25, 0, 0);
        QTest::newRow("hour 24 and minute 60 become 0") << "2403152460" << At(2024, 3, 15, 0, 0);
        QTest::newRow("month and day 0 become 1") << "2400000000" << At(2024, 1, 1, 0, 0);
        QTest::newRow("day 32 becomes 1") << "2405321010" << At(2024, 5, 1, 10, 10);
        QTest::newRow("negative parts count as too large") << "24-1-1-1-1" << At(2024, 1, 1, 0, 0);
        QTest::newRow("last moment") << "9912312359" << At(2099, 12, 31, 23, 59);
        QTest::newRow("29 February of a leap year") << "2402291200" << At(2024, 2, 29, 12, 0);
    }
    void readDecodesTheValidity() {
        QFETCH(QString, start);
        QFETCH(QDateTime, expected);
        Put(TCardKind::Guest, "001002015" + start.toStdString() + "2403171230");
        auto form = OpenForm();
        form->BRead->click();
        QCOMPARE(FMessages->Shown().size(), 2);
        QCOMPARE(form->DateTimePicker1->dateTime(), expected);
        QCOMPARE(form->DateTimePicker3->dateTime(), expected);
        QCOMPARE(form->DateTimePicker2->dateTime(), At(2024, 3, 17, 12, 30));
    }

    // The edits hold the card's values, and so do the pickers before the one that failed.
    void readEndsInTheErrorBoxWhenTheValidityDoesNotDecode_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("startSet");
        QTest::addColumn<QString>("error");
        QTest::newRow("31 April") << "003004016"
                                     "2404310800"
                                     "2405021200"
                                  << false << QStringLiteral("日期时间参数无效");
        QTest::newRow("30 February at the end") << "003004016"
                                                   "2402011200"
                                                   "2402300000"
                                                << true << QStringLiteral("日期时间参数无效");
        QTest::newRow("letters in the start") << "003004016"
                                                 "24ab011200"
                                                 "2405021200"
                                              << false << QStringLiteral("'ab' 不是有效的整数");
    }
    void readEndsInTheErrorBoxWhenTheValidityDoesNotDecode() {
        QFETCH(QString, data);
        QFETCH(bool, startSet);
        QFETCH(QString, error);
        Put(TCardKind::Guest, data.toStdString());
        auto form = OpenForm();
        const QDateTime start = form->DateTimePicker1->dateTime();
        const QDateTime end = form->DateTimePicker2->dateTime();
        form->BRead->click();
        QCOMPARE(Shown().mid(0, 2), (QStringList{QStringLiteral("读卡成功"), data}));
        VerifyEndsInErrorBox(error);
        QCOMPARE(FMessages->Shown().size(), 3);
        QCOMPARE(form->Edit1->text(), QStringLiteral("016"));
        QCOMPARE(form->Edit2->text(), QStringLiteral("003"));
        QCOMPARE(form->Edit3->text(), QStringLiteral("004"));
        QCOMPARE(form->Edit4->text(), QString::number(Slot().Serial));
        QCOMPARE(form->DateTimePicker1->dateTime(), startSet ? At(2024, 2, 1, 12, 0) : start);
        QCOMPARE(form->DateTimePicker3->dateTime(), startSet ? At(2024, 2, 1, 12, 0) : start);
        QCOMPARE(form->DateTimePicker2->dateTime(), end);
        QCOMPARE(form->DateTimePicker4->dateTime(), end);
    }

    // A success that returns no card data: the fields are emptied and the error box ends the read.
    void readOfEmptyCardDataEndsInTheErrorBox() {
        Fault({TEncoderFault::Code, 0});
        Put(TCardKind::None);
        auto form = OpenForm();
        form->BRead->click();
        QCOMPARE(Shown().mid(0, 2), (QStringList{QStringLiteral("读卡成功"), QString()}));
        VerifyEndsInErrorBox(QStringLiteral("'' 不是有效的整数"));
        QCOMPARE(form->Edit1->text(), QString());
        QCOMPARE(form->Edit4->text(), QStringLiteral("0"));
    }

    void readOfABlankCardFillsOnlyTheCardNumber() {
        auto form = OpenForm();
        const QDateTime start = form->DateTimePicker1->dateTime();
        form->BRead->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("是新卡")});
        QCOMPARE(form->Edit4->text(), QString::number(Slot().Serial));
        QCOMPARE(form->Edit1->text(), QStringLiteral("1"));
        QCOMPARE(form->DateTimePicker1->dateTime(), start);

        // Another failure changes nothing, not even the card number.
        FMessages->Clear();
        Fault({TEncoderFault::Code, 8});
        form->Edit4->clear();
        form->BRead->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("读卡错误")});
        QCOMPARE(form->Edit4->text(), QString());
    }

    // Every code, as the encoder answers all card operations with it.
    void messagesByCode_data() {
        AddMessageColumns();
        const TMessages rows[] = {
            {1, "无卡", "无卡", "无卡"},
            {2, "非法卡", "非法卡", "非法卡"},
            {3, "密码错误", "密码错误", "密码错误"},
            {4, "串口通信错误", "串口通信错误", "串口通信错误"},
            {5, "授权码不相等", "授权码不相等", "授权码不相等"},
            {6, "读卡错误", "不是新卡", "不是新卡"},
            {7, "是新卡", "写卡错误", "注销卡错误"},
            {8, "读卡错误", "写卡错误", "注销卡错误"},
            {9, "不是客人卡", "写卡错误", "注销卡错误"},
            {10, "读卡错误", "写卡错误", "注销卡错误"},
            {255, "读卡错误", "写卡错误", "注销卡错误"},
        };
        for (const TMessages& row : rows) AddMessageRow(QByteArray::number(row.Value), row);
    }
    void messagesByCode() {
        QFETCH(int, value);
        QFETCH(QStringList, messages);
        auto form = OpenForm();
        Fault({TEncoderFault::Code, value});
        const TCardSlot before = Slot();
        form->BRead->click();
        form->BWrite->click();
        form->BCancel->click();
        QCOMPARE(Shown(), messages);
        QCOMPARE(Slot().Card, before.Card);
        QCOMPARE(form->Edit4->text(), value == 7 ? QString::number(before.Serial) : QString());
    }

    // The answers of the cards themselves: read, write, erase.
    void messagesByCard_data() {
        AddMessageColumns();
        const TMessages rows[] = {
            {int(TCardKind::None), "无卡", "无卡", "无卡"},
            {int(TCardKind::Invalid), "非法卡", "非法卡", "非法卡"},
            {int(TCardKind::Password), "密码错误", "密码错误", "密码错误"},
            {int(TCardKind::Foreign), "授权码不相等", "授权码不相等", "授权码不相等"},
            {int(TCardKind::Staff), "不是客人卡", "不是新卡", "不是新卡"},
            {int(TCardKind::Blank), "是新卡", "写卡成功", "注销卡成功"},  // written, then erased
        };
        for (const TMessages& row : rows)
            AddMessageRow(QByteArray(CardKindName(static_cast<TCardKind>(row.Value)).data()), row);
    }
    void messagesByCard() {
        QFETCH(int, value);
        QFETCH(QStringList, messages);
        Put(static_cast<TCardKind>(value));
        auto form = OpenForm();
        form->BRead->click();
        form->BWrite->click();
        form->BCancel->click();
        QCOMPARE(Shown(), messages);
    }

    // [sys] library names the library that every button calls: here the test library, which opens any
    // folder and records its calls there; the virtual encoder is not touched.
    void libraryNamedInInfoIniIsTheOneCalled() {
        const fs::path folder = Root / "vendor";
        fs::create_directory(folder);
        WriteInfo("[sys]\r\npath=" + folder.string() + "\r\nport=3\r\nlibrary=" + KEYBRIDGE_TEST_ICDLL +
                  "\r\n");
        TForm1 form;
        form.BOpenPort->click();
        form.BRead->click();
        QCOMPARE(Shown(),
                 (QStringList{QStringLiteral("读卡成功"), QString::fromLatin1(TestIcdll::CardData)}));
        QCOMPARE(form.Edit2->text(), QStringLiteral("003"));
        QCOMPARE(form.Edit3->text(), QStringLiteral("004"));
        QCOMPARE(form.Edit1->text(), QStringLiteral("008"));
        QCOMPARE(form.Edit4->text(), QString::number(TestIcdll::Serial));
        QCOMPARE(form.DateTimePicker1->dateTime(), At(2024, 1, 1, 12, 0));
        QCOMPARE(form.DateTimePicker2->dateTime(), At(2024, 1, 3, 10, 0));
        FMessages->Clear();
        form.BWrite->click();
        form.BCancel->click();
        form.BClossPort->click();
        QCOMPARE(Shown(), (QStringList{QStringLiteral("写卡成功"), QStringLiteral("注销卡成功")}));
        QCOMPARE(
            QString::fromStdString(ReadBytes(folder / TestIcdll::CallsFile)),
            QString::fromStdString("OpenPort 3 " + folder.string() + "\n_beep\nReadCard 255\nIssueCard " +
                                   TestIcdll::CardData + " 0\nCancelCard\nClosePort\n"));
        QCOMPARE(Slot().Beeps, 0);
    }

    // A library that cannot be loaded: its error when the window opens, and at every button press; the
    // caption still comes from info.ini.
    void libraryThatCannotBeLoadedShowsItsErrorAtEveryButton() {
        const std::string library = (Root / "vendor" / "libICDLL.so").string();
        const QString error =
            QString::fromStdString("无法加载发卡器库 " + library + ": 文件或文件夹不存在（" + library +
                                   ": cannot open shared object file: No such file or directory）");
        WriteInfo("[sys]\r\ncaption=前台发卡机\r\npath=" + EncoderDir().string() +
                  "\r\nport=2\r\nlibrary=" + library + "\r\n");
        TForm1 form;
        VerifyEndsInErrorBox(error);
        QCOMPARE(FMessages->Shown().size(), 1);
        QCOMPARE(form.windowTitle(), QStringLiteral("前台发卡机"));
        for (QPushButton* button : {form.BOpenPort, form.BRead, form.BWrite, form.BCancel, form.BClossPort}) {
            FMessages->Clear();
            button->click();
            VerifyEndsInErrorBox(error);
            QCOMPARE(FMessages->Shown().size(), 1);
        }
        QCOMPARE(Slot().Beeps, 0);
        QCOMPARE(Slot().Card, TCardKind::Blank);
    }

    // [sys] host sends the calls to an encoder host (the real program over loopback, its library the
    // virtual encoder) with the key of [sys] keyfile; a host that has gone is the serial error.
    void encoderHostNamedInInfoIniIsTheOneCalled() {
        const fs::path hostHome = Root / "host";
        fs::create_directory(hostHome);
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/encoder-host");
        QCOMPARE(QProcess::execute(program, {QStringLiteral("--new-key"),
                                             QString::fromStdString((hostHome / "link.key").string())}),
                 0);
        fs::copy_file(hostHome / "link.key", WorkDir() / "link.key");
        QProcess host;
        host.start(program, {QStringLiteral("--home"), QString::fromStdString(hostHome.string()),
                             QStringLiteral("--key"), QStringLiteral("link.key"), QStringLiteral("--port"),
                             QStringLiteral("0")});
        const QString started = QStringLiteral("发卡器主机已经启动，端口 ");
        QString out;
        for (QDeadlineTimer deadline(60000); !out.contains(started) && !deadline.hasExpired();) {
            host.waitForReadyRead(100);
            out += QString::fromUtf8(host.readAllStandardOutput());
        }
        QVERIFY2(out.contains(started), qPrintable(out));
        const QString port = out.section(started, 1).section(QLatin1Char('\n'), 0, 0).trimmed();
        WriteInfo("[sys]\r\npath=" + EncoderDir().string() + "\r\nport=" + std::to_string(InfoPort) +
                  "\r\nhost=127.0.0.1:" + port.toStdString() + "\r\nkeyfile=link.key\r\n");

        auto form = OpenForm();
        QCOMPARE(Slot().Beeps, 1);
        SetCard(*form, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("15"));
        form->BWrite->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("写卡成功")});
        QCOMPARE(Slot().Card, TCardKind::Guest);
        QCOMPARE(QString::fromStdString(Slot().Data).left(9), QStringLiteral("001002015"));
        FMessages->Clear();
        form->BRead->click();
        QCOMPARE(Shown(), (QStringList{QStringLiteral("读卡成功"), QString::fromStdString(Slot().Data)}));
        FMessages->Clear();
        form->BCancel->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("注销卡成功")});
        QCOMPARE(Slot().Card, TCardKind::Blank);

        host.kill();
        host.waitForFinished();
        FMessages->Clear();
        form->BRead->click();
        QCOMPARE(Shown(), QStringList{QStringLiteral("串口通信错误")});
    }

    // Each press's outcome in the status line under the buttons: the time, then the words of keybridge's
    // log line for the same call, with the code's meaning; red for a failure. The message boxes stay.
    void eachOutcomeShowsInTheStatusLine_data() {
        QTest::addColumn<int>("card");  // what lies on the encoder: a card kind
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("failed");
        const int blank = int(TCardKind::Blank), none = int(TCardKind::None), staff = int(TCardKind::Staff);
        QTest::newRow("open") << blank << "BOpenPort" << QStringLiteral("串口打开成功: 端口 2") << false;
        QTest::newRow("close") << blank << "BClossPort" << QStringLiteral("串口已关闭") << false;
        QTest::newRow("good write") << blank << "BWrite" << QStringLiteral("发卡成功,卡号为:*") << false;
        QTest::newRow("failed write") << none << "BWrite" << QStringLiteral("发卡失败 1（无卡）") << true;
        QTest::newRow("erase") << blank << "BCancel" << QStringLiteral("注销卡成功") << false;
        QTest::newRow("failed erase")
            << staff << "BCancel" << QStringLiteral("注销卡失败: 6（不是新卡）") << true;
        QTest::newRow("good read") << int(TCardKind::Guest) << "BRead"
                                   << QStringLiteral("读卡成功,卡号为:20152403151420") << false;
        QTest::newRow("failed read") << blank << "BRead" << QStringLiteral("读卡失败 7（是新卡）") << true;
    }
    void eachOutcomeShowsInTheStatusLine() {
        QFETCH(int, card);
        QFETCH(QString, button);
        QFETCH(QString, line);
        QFETCH(bool, failed);
        Put(static_cast<TCardKind>(card), card == int(TCardKind::Guest) ? ExampleCard : std::string());
        auto form = OpenForm();
        form->show();
        form->findChild<QPushButton*>(button)->click();
        if (line.endsWith(QLatin1Char('*')))  // the written card's number: characters 4 to 19 of its data
            line.replace(QLatin1Char('*'), QString::number(std::stoll(Slot().Data.substr(3, 16))));
        const QString shown = form->OutcomeLabel->FullText();
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d ").match(shown).hasMatch(), qPrintable(shown));
        QCOMPARE(shown.mid(9), line);
        QCOMPARE(DrawsRed(form->OutcomeLabel), failed);
        // Under the buttons, inside the window of the given size.
        QVERIFY(form->OutcomeLabel->y() > form->BOpenPort->geometry().bottom());
        QVERIFY(form->OutcomeLabel->geometry().bottom() < 240 &&
                form->OutcomeLabel->geometry().right() < 285);
        QCOMPARE(form->size(), QSize(285, 240));
    }

    // An open refused for its folder, and an error that ends a press, say so too.
    void failuresAndErrorsShowInTheStatusLine() {
        const fs::path plain = Root / "plain";
        fs::create_directory(plain);
        WriteInfo(plain, InfoPort);
        TForm1 form;
        form.BOpenPort->click();
        QVERIFY(form.OutcomeLabel->FullText().endsWith(
            QStringLiteral("串口打开失败: 端口 2，代码 1（系统路径不正确）")));
        QCOMPARE(Shown(), QStringList{QStringLiteral("系统路径不正确")});
        FMessages->Clear();
        form.Edit1->setText(QStringLiteral("1203"));
        form.BWrite->click();
        VerifyEndsInErrorBox(QStringLiteral("卡未写入：房号 1203 超出 0 到 999 的范围，卡上放不下"));
        QVERIFY(form.OutcomeLabel->FullText().endsWith(FMessages->Shown().last().Text));
    }

    // The program itself: --help prints its help; without a display it says so in Chinese and ends with
    // exit code 2, never Qt's abort.
    void theProgramWithoutADisplay() {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/encbench");
        QProcess help;
        help.start(program, {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(60000));
        QCOMPARE(help.exitStatus(), QProcess::NormalExit);
        QCOMPARE(help.exitCode(), 0);
        const QString helpText = QString::fromUtf8(help.readAllStandardOutput());
        QVERIFY2(helpText.startsWith(QStringLiteral("用法: encbench [--help]")), qPrintable(helpText));
        QVERIFY(helpText.contains(QStringLiteral("info.ini")));

        for (const QString display : {"", ":77"}) {
            const TProgramEnd end = RunWithoutDisplay(program, {}, display);
            QVERIFY(end.Finished);
            QCOMPARE(end.ExitCode, 2);
            QVERIFY2(end.Stderr.startsWith(QStringLiteral("encbench: 没有可用的显示，无法打开窗口（Qt: ")),
                     qPrintable(end.Stderr));
            QVERIFY2(end.Stderr.contains(QStringLiteral("keybridge --check")), qPrintable(end.Stderr));
            QVERIFY2(!end.Stderr.contains(QStringLiteral("Reinstalling")), qPrintable(end.Stderr));
        }
    }

    void closedPortGivesTheSerialError() {
        TForm1 form;
        form.BRead->click();
        form.BWrite->click();
        form.BCancel->click();
        QCOMPARE(Shown(), (QStringList{QStringLiteral("串口通信错误"), QStringLiteral("串口通信错误"),
                                       QStringLiteral("串口通信错误")}));
    }
};

QTEST_MAIN(TEncbenchTest)
#include "Unit1Test.moc"
