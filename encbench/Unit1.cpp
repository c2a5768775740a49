#include "encbench/Unit1.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/DateTime.h"
#include "base/IniFile.h"
#include "base/SettingsTable.h"
#include "base/StrUtils.h"
#include "base/ThreadRules.h"
#include "gui/ElidedLabel.h"
#include "gui/FormControls.h"
#include "gui/MessageDialogs.h"
#include "icdll/CardData.h"
#include "icdll/CardResults.h"
#include "icdll/ICDLL.h"
#include "icdll/IcdllLibrary.h"
#include "link/EncoderKey.h"
#include "link/RemoteEncoder.h"

namespace {

constexpr const char* DefaultCaption = "衡岭瑞通QX-50发卡机接口";
// Relative, so it is the info.ini of the current working folder.
const char* const InfoFile = "info.ini";

// The settings in info.ini, which the bench only reads.
struct TBenchInfo {
    std::string Caption;
    std::string Library;  // the encoder library's file; empty: the shipped one
    std::string Path;     // the folder handed to the library as the port opens
    std::int32_t Port{};
    std::string Host;               // HOST[:PORT] of an encoder host, used instead of the library
    std::string KeyFile;            // the encoder link's key file, relative to the working folder
    std::int32_t TimeoutSeconds{};  // for connecting to the host and for each call
};
constexpr TSetting<TBenchInfo> BenchInfoRows[] = {
    {"sys", "caption", TTextSetting<TBenchInfo>{&TBenchInfo::Caption, DefaultCaption}},
    {"sys", "library", TTextSetting<TBenchInfo>{&TBenchInfo::Library, ""}},
    {"sys", "path", TTextSetting<TBenchInfo>{&TBenchInfo::Path, ".\\"}},
    {"sys", "port", TIntegerSetting<TBenchInfo>{&TBenchInfo::Port, 1}},
    {"sys", "host", TTextSetting<TBenchInfo>{&TBenchInfo::Host, ""}},
    {"sys", "keyfile", TTextSetting<TBenchInfo>{&TBenchInfo::KeyFile, ""}},
    {"sys", "timeout", TIntegerSetting<TBenchInfo>{&TBenchInfo::TimeoutSeconds, 20, 1, 3600}},
};

// What info.ini holds now; a missing file or key gives the default.
TBenchInfo ReadBenchInfo() {
    TBenchInfo info;
    ReadSettings(TIniFile(InfoFile), info, BenchInfoRows);
    return info;
}

// The calls sent to the encoder host that info.ini names, with its key.
TIcdllFunctions HostFunctions(const TBenchInfo& Info) {
    const std::optional<TEncoderHostAddress> address = ParseEncoderHost(Info.Host);
    if (!address) throw std::runtime_error("info.ini 的 host=" + Info.Host + " 不是 主机[:端口]");
    if (Info.KeyFile.empty())
        throw std::runtime_error("info.ini 设置了 host，但没有 keyfile（发卡器主机的密钥文件）");
    return RemoteIcdll(std::make_shared<TRemoteEncoder>(*address, ReadKeyFile(Info.KeyFile),
                                                        std::chrono::seconds(Info.TimeoutSeconds)));
}

// What the window says for each result code of a card operation.
struct TCodeMessages {
    const char* Read;
    const char* Write;
    const char* Erase;
};
constexpr TCodeMessages CodeMessages[] = {
    {"读卡成功", "写卡成功", "注销卡成功"},
    {"无卡", "无卡", "无卡"},
    {"非法卡", "非法卡", "非法卡"},
    {"密码错误", "密码错误", "密码错误"},
    {"串口通信错误", "串口通信错误", "串口通信错误"},
    {"授权码不相等", "授权码不相等", "授权码不相等"},
    {"读卡错误", "不是新卡", "不是新卡"},
    {"是新卡", "写卡错误", "注销卡错误"},
    {"读卡错误", "写卡错误", "注销卡错误"},
    {"不是客人卡", "写卡错误", "注销卡错误"},
};
constexpr TCodeMessages OtherCodeMessages = {"读卡错误", "写卡错误", "注销卡错误"};

const TCodeMessages& MessagesFor(std::uint8_t Code) {
    return Code < std::size(CodeMessages) ? CodeMessages[Code] : OtherCodeMessages;
}

// Count characters of Text from the 1-based From, fewer (or none) where Text ends.
std::string Copy(const std::string& Text, std::size_t From, std::size_t Count) {
    return From <= Text.size() ? Text.substr(From - 1, Count) : std::string();
}

// The card holds three digits per code; cutting a longer code would key another room, so it is refused.
int CardCode(const char* Name, const QLineEdit* Edit) {
    const std::int32_t code = StrToInt(Edit->text().toStdString());
    if (!CardData::IsCode(code)) {
        throw EConvertError("卡未写入：" + CardData::CodeRangeMessage(Name, code));
    }
    return code;
}

// The minute the card holds of a moment: its seconds are not written.
QDateTime CardMinute(const QDateTime& Moment) {
    return QDateTime(Moment.date(), QTime(Moment.time().hour(), Moment.time().minute()), Qt::UTC);
}

std::string CardMoment(const QDateTime& Moment) {
    const QDate d = Moment.date();
    const QTime t = Moment.time();
    return CardData::FormatMoment(d.year(), d.month(), d.day(), t.hour(), t.minute());
}

// yymmddhhnn as the card holds it. A month or day out of range becomes 1, an hour or minute 0; the parts
// compare as unsigned 16-bit numbers, so a negative one counts as too large. A part that is not a number,
// or a day the month lacks, raises EConvertError.
QDateTime DecodeMoment(const std::string& Text) {
    int part[5];
    for (std::size_t i = 0; i < 5; ++i) part[i] = StrToInt(Copy(Text, 2 * i + 1, 2));
    const auto above = [](int Part, unsigned Limit) { return static_cast<std::uint16_t>(Part) > Limit; };
    const int year = part[0] + 2000;
    const int month = part[1] == 0 || above(part[1], 12) ? 1 : part[1];
    const int day = part[2] == 0 || above(part[2], 31) ? 1 : part[2];
    const int hour = above(part[3], 23) ? 0 : part[3];
    const int minute = above(part[4], 59) ? 0 : part[4];
    EncodeDateTime(year, month, day, hour, minute, 0, 0);  // the date library's check and error
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

QLabel* RowLabel(QWidget* Parent, const char* Name, const QString& Text, int Top) {
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(QString::fromLatin1(Name));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(8, Top, 60, 21);
    return label;
}

// Pickers hold wall-clock moments without a zone, as the card does; UTC keeps a daylight-saving gap from
// moving them.
QDateTimeEdit* Picker(QWidget* Parent, const char* Name, const char* Format, const QDateTime& Start, int Left,
                      int Top, int Width) {
    auto* picker = new QDateTimeEdit(Parent);
    picker->setObjectName(QString::fromLatin1(Name));
    picker->setTimeSpec(Qt::UTC);
    picker->setDisplayFormat(QString::fromLatin1(Format));
    picker->setDateTime(Start);
    picker->setGeometry(Left, Top, Width, 21);
    return picker;
}

QDateTimeEdit* DatePicker(QWidget* Parent, const char* Name, const QDateTime& Start, int Top) {
    QDateTimeEdit* picker = Picker(Parent, Name, "yyyy-MM-dd", Start, 76, Top, 100);
    picker->setCalendarPopup(true);
    return picker;
}

QDateTimeEdit* TimePicker(QWidget* Parent, const char* Name, const QDateTime& Start, int Top) {
    return Picker(Parent, Name, "HH:mm:ss", Start, 180, Top, 97);
}

}  // namespace

TForm1::TForm1() {
    AssertMainThread();
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(DefaultCaption));
    setFixedSize(285, 240);
    UseDialogFont(this);

    // A card valid from now for two days, as a stay would be.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime start(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()),
                          Qt::UTC);
    const QDateTime end = start.addDays(2);
    // Rows from top to bottom, created in tab order.
    RowLabel(this, "Label1", QStringLiteral("房号"), 12);
    Edit1 = PlaceEdit(this, "Edit1", 76, 12, 201, 21);
    Edit1->setText(QStringLiteral("1"));
    RowLabel(this, "Label2", QStringLiteral("楼号"), 40);
    Edit2 = PlaceEdit(this, "Edit2", 76, 40, 201, 21);
    Edit2->setText(QStringLiteral("1"));
    RowLabel(this, "Label3", QStringLiteral("楼层"), 68);
    Edit3 = PlaceEdit(this, "Edit3", 76, 68, 201, 21);
    Edit3->setText(QStringLiteral("1"));
    RowLabel(this, "Label4", QStringLiteral("卡号"), 96);
    Edit4 = PlaceEdit(this, "Edit4", 76, 96, 201, 21);
    Edit4->setEnabled(false);
    RowLabel(this, "Label5", QStringLiteral("开始时间"), 124);
    DateTimePicker1 = DatePicker(this, "DateTimePicker1", start, 124);
    DateTimePicker3 = TimePicker(this, "DateTimePicker3", start, 124);
    RowLabel(this, "Label6", QStringLiteral("结束时间"), 152);
    DateTimePicker2 = DatePicker(this, "DateTimePicker2", end, 152);
    DateTimePicker4 = TimePicker(this, "DateTimePicker4", end, 152);

    BOpenPort = PlaceButton(this, "BOpenPort", QStringLiteral("打开串口"), 9, 196, 51, 25);
    BRead = PlaceButton(this, "BRead", QStringLiteral("读卡"), 63, 196, 51, 25);
    BWrite = PlaceButton(this, "BWrite", QStringLiteral("写卡"), 117, 196, 51, 25);
    BCancel = PlaceButton(this, "BCancel", QStringLiteral("注销"), 171, 196, 51, 25);
    BClossPort = PlaceButton(this, "BClossPort", QStringLiteral("关闭串口"), 225, 196, 51, 25);
    OutcomeLabel = new TElidedLabel(this);
    OutcomeLabel->setObjectName(QStringLiteral("OutcomeLabel"));
    OutcomeLabel->setGeometry(9, 223, 267, 16);
    OutcomeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An error that ends a press is said in the status line too, before its error box.
    const auto click = [this](void (TForm1::*Handler)()) {
        return [this, Handler] {
            try {
                (this->*Handler)();
            } catch (const std::exception& e) {
                ShowOutcome(e.what(), true);
                throw;
            }
        };
    };
    OnClick(BOpenPort, this, click(&TForm1::BOpenPortClick));
    OnClick(BRead, this, click(&TForm1::BReadClick));
    OnClick(BWrite, this, click(&TForm1::BWriteClick));
    OnClick(BCancel, this, click(&TForm1::BCancelClick));
    OnClick(BClossPort, this, click(&TForm1::BClossPortClick));

    RunGuarded(this, click(&TForm1::FormCreate));
}

void TForm1::FormCreate() {
    const TBenchInfo info = ReadBenchInfo();
    setWindowTitle(QString::fromStdString(info.Caption));
    try {
        FLibrary = info.Host.empty() ? LoadIcdll(info.Library) : HostFunctions(info);
    } catch (const std::exception& e) {  // every button says so
        FLibraryError = e.what();
        throw;
    }
}

const TIcdllFunctions& TForm1::Library() const {
    if (!FLibrary) throw std::runtime_error(FLibraryError);
    return *FLibrary;
}

void TForm1::BOpenPortClick() {
    const TIcdllFunctions& library = Library();
    const TBenchInfo info = ReadBenchInfo();
    std::uint8_t path[ICDLL_BUFFER_SIZE] = {};
    PutBufferText(path, info.Path);  // cut to 255 characters
    const std::uint8_t code = library.OpenPort(info.Port, path);
    if (code == ICDLL_OK) library.Beep();
    const std::string port = "端口 " + std::to_string(info.Port);
    ShowOutcome(CardResults::OpenLine(code == ICDLL_OK, port) +
                    (code == ICDLL_OK ? std::string() : "，代码 " + CardResults::OpenCodeText(code)),
                code != ICDLL_OK);
    if (code == ICDLL_OPEN_BAD_PATH) ShowMessage(QStringLiteral("系统路径不正确"));
}

void TForm1::BClossPortClick() {
    Library().ClosePort();
    ShowOutcome(CardResults::CloseLine(), false);
}

void TForm1::BWriteClick() {
    // The date pickers take the time of day of their time pickers.
    DateTimePicker1->setDateTime(QDateTime(DateTimePicker1->date(), DateTimePicker3->time(), Qt::UTC));
    DateTimePicker2->setDateTime(QDateTime(DateTimePicker2->date(), DateTimePicker4->time(), Qt::UTC));
    const TIcdllFunctions& library = Library();
    const int building = CardCode("楼号", Edit2);
    const int floor = CardCode("楼层", Edit3);
    const int room = CardCode("房号", Edit1);
    const QDateTime start = CardMinute(DateTimePicker1->dateTime());
    const QDateTime end = CardMinute(DateTimePicker2->dateTime());
    if (end <= start) {
        throw std::runtime_error(
            "卡未写入：结束时间 " + end.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() +
            " 不在开始时间 " + start.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() +
            " 之后，卡打不开任何门");
    }
    std::uint8_t data[ICDLL_BUFFER_SIZE] = {};
    PutBufferText(data, CardData::Build(building, floor, room, CardMoment(start), CardMoment(end)));
    const std::uint8_t code = library.IssueCard(data, 0);
    ShowOutcome(CardResults::WriteLine(code, CardData::CardNumber(GetBufferText(data))), code != ICDLL_OK);
    ShowMessage(QString::fromUtf8(MessagesFor(code).Write));
}

void TForm1::BReadClick() {
    std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
    std::int32_t number = 0;
    const std::uint8_t code = Library().ReadCard(buffer, ICDLL_BUFFER_SIZE - 1, &number);
    ShowOutcome(CardResults::ReadLine(code, CardData::CardNumber(GetBufferText(buffer))), code != ICDLL_OK);
    ShowMessage(QString::fromUtf8(MessagesFor(code).Read));
    if (code == ICDLL_BLANK_CARD) Edit4->setText(QString::number(number));
    if (code != ICDLL_OK) return;

    const std::string data = GetBufferText(buffer);
    ShowMessage(QString::fromStdString(data));
    Edit1->setText(QString::fromStdString(Copy(data, 7, 3)));
    Edit2->setText(QString::fromStdString(Copy(data, 1, 3)));
    Edit3->setText(QString::fromStdString(Copy(data, 4, 3)));
    Edit4->setText(QString::number(number));
    const QDateTime start = DecodeMoment(Copy(data, 10, 10));
    DateTimePicker1->setDateTime(start);
    DateTimePicker3->setDateTime(start);
    const QDateTime end = DecodeMoment(Copy(data, 20, 10));
    DateTimePicker2->setDateTime(end);
    DateTimePicker4->setDateTime(end);
}

void TForm1::BCancelClick() {
    const std::uint8_t code = Library().CancelCard();
    ShowOutcome(CardResults::EraseLine(code), code != ICDLL_OK);
    ShowMessage(QString::fromUtf8(MessagesFor(code).Erase));
}

void TForm1::ShowMessage(const QString& Text) {
    ShowMessageBox(this, Text, ApplicationTitle(), TMessageIcon::None);
}

void TForm1::ShowOutcome(const std::string& Line, bool Failed) {
    OutcomeLabel->SetFullText(QString::fromStdString(FormatDateTime("hh:nn:ss", Now()) + " " + Line));
    OutcomeLabel->ShowAsProblem(Failed);
}
