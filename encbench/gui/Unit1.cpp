#include "encbench/gui/Unit1.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/ThreadRules.h"
#include "encbench/BenchInfo.h"
#include "gui/ElidedLabel.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"

namespace {

// Pickers hold wall-clock moments without a zone, as the card does; UTC keeps a daylight-saving gap from
// moving them.
QDateTime ToQt(const TDateTimeParts& Moment) {
    return QDateTime(QDate(Moment.Year, Moment.Month, Moment.Day),
                     QTime(Moment.Hour, Moment.Minute, Moment.Second, Moment.MilliSecond), Qt::UTC);
}

TDateTimeParts FromQt(const QDateTimeEdit* Picker) {
    const QDate d = Picker->date();
    const QTime t = Picker->time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
}

QLabel* RowLabel(QWidget* Parent, const char* Name, const QString& Text, int Top) {
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(QString::fromLatin1(Name));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(8, Top, 60, 21);
    return label;
}

QDateTimeEdit* Picker(QWidget* Parent, const char* Name, const char* Format, int Left, int Top, int Width) {
    auto* picker = new QDateTimeEdit(Parent);
    picker->setObjectName(QString::fromLatin1(Name));
    picker->setTimeSpec(Qt::UTC);
    picker->setDisplayFormat(QString::fromLatin1(Format));
    picker->setGeometry(Left, Top, Width, 21);
    return picker;
}

QDateTimeEdit* DatePicker(QWidget* Parent, const char* Name, int Top) {
    QDateTimeEdit* picker = Picker(Parent, Name, "yyyy-MM-dd", 76, Top, 100);
    picker->setCalendarPopup(true);
    return picker;
}

QDateTimeEdit* TimePicker(QWidget* Parent, const char* Name, int Top) {
    return Picker(Parent, Name, "HH:mm:ss", 180, Top, 97);
}

}  // namespace

TForm1::TForm1() {
    AssertMainThread();
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(DefaultBenchCaption));
    setFixedSize(285, 240);
    UseDialogFont(this);

    // Rows from top to bottom, created in tab order.
    RowLabel(this, "Label1", QStringLiteral("房号"), 12);
    Edit1 = PlaceEdit(this, "Edit1", 76, 12, 201, 21);
    RowLabel(this, "Label2", QStringLiteral("楼号"), 40);
    Edit2 = PlaceEdit(this, "Edit2", 76, 40, 201, 21);
    RowLabel(this, "Label3", QStringLiteral("楼层"), 68);
    Edit3 = PlaceEdit(this, "Edit3", 76, 68, 201, 21);
    RowLabel(this, "Label4", QStringLiteral("卡号"), 96);
    Edit4 = PlaceEdit(this, "Edit4", 76, 96, 201, 21);
    Edit4->setEnabled(false);
    RowLabel(this, "Label5", QStringLiteral("开始时间"), 124);
    DateTimePicker1 = DatePicker(this, "DateTimePicker1", 124);
    DateTimePicker3 = TimePicker(this, "DateTimePicker3", 124);
    RowLabel(this, "Label6", QStringLiteral("结束时间"), 152);
    DateTimePicker2 = DatePicker(this, "DateTimePicker2", 152);
    DateTimePicker4 = TimePicker(this, "DateTimePicker4", 152);

    BOpenPort = PlaceButton(this, "BOpenPort", QStringLiteral("打开串口"), 9, 196, 51, 25);
    BRead = PlaceButton(this, "BRead", QStringLiteral("读卡"), 63, 196, 51, 25);
    BWrite = PlaceButton(this, "BWrite", QStringLiteral("写卡"), 117, 196, 51, 25);
    BCancel = PlaceButton(this, "BCancel", QStringLiteral("注销"), 171, 196, 51, 25);
    BClossPort = PlaceButton(this, "BClossPort", QStringLiteral("关闭串口"), 225, 196, 51, 25);
    OutcomeLabel = new TElidedLabel(this);
    OutcomeLabel->setObjectName(QStringLiteral("OutcomeLabel"));
    OutcomeLabel->setGeometry(9, 223, 267, 16);
    OutcomeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    const auto press = [this](QPushButton* Button,
                              TBenchReply (TBenchFormLogic::*Click)(const TBenchFields&)) {
        QObject::connect(Button, &QPushButton::clicked, this,
                         [this, Click] { Show((FLogic.*Click)(Fields())); });
    };
    press(BOpenPort, &TBenchFormLogic::BOpenPortClick);
    press(BRead, &TBenchFormLogic::BReadClick);
    press(BWrite, &TBenchFormLogic::BWriteClick);
    press(BCancel, &TBenchFormLogic::BCancelClick);
    press(BClossPort, &TBenchFormLogic::BClossPortClick);

    const TBenchReply created = FLogic.FormCreate(Now());
    setWindowTitle(QString::fromStdString(FLogic.Caption()));
    Show(created);
}

TBenchFields TForm1::Fields() const {
    return {Edit1->text().toStdString(), Edit2->text().toStdString(), Edit3->text().toStdString(),
            Edit4->text().toStdString(), FromQt(DateTimePicker1),     FromQt(DateTimePicker3),
            FromQt(DateTimePicker2),     FromQt(DateTimePicker4)};
}

void TForm1::Show(const TBenchReply& Reply) {
    const TBenchFields& fields = Reply.Fields;
    Edit1->setText(QString::fromStdString(fields.Edit1));
    Edit2->setText(QString::fromStdString(fields.Edit2));
    Edit3->setText(QString::fromStdString(fields.Edit3));
    Edit4->setText(QString::fromStdString(fields.Edit4));
    DateTimePicker1->setDateTime(ToQt(fields.DateTimePicker1));
    DateTimePicker3->setDateTime(ToQt(fields.DateTimePicker3));
    DateTimePicker2->setDateTime(ToQt(fields.DateTimePicker2));
    DateTimePicker4->setDateTime(ToQt(fields.DateTimePicker4));
    if (!Reply.Outcome.empty()) {
        OutcomeLabel->SetFullText(QString::fromStdString(Reply.Outcome));
        OutcomeLabel->ShowAsProblem(Reply.Failed);
    }
    ShowBoxes(this, Reply.Boxes);
}
