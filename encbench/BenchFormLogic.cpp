#include "encbench/BenchFormLogic.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "base/StrUtils.h"
#include "base/ThreadRules.h"
#include "encbench/BenchInfo.h"
#include "icdll/CardData.h"
#include "icdll/CardResults.h"
#include "icdll/ICDLL.h"

namespace {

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

// A plain box under the application title.
TFormMessage Message(std::string Text) {
    return {std::move(Text), {}, TMessageIcon::None};
}

// Count characters of Text from the 1-based From, fewer (or none) where Text ends.
std::string Copy(const std::string& Text, std::size_t From, std::size_t Count) {
    return From <= Text.size() ? Text.substr(From - 1, Count) : std::string();
}

// The card holds three digits per code; cutting a longer code would key another room, so it is refused.
int CardCode(const char* Name, const std::string& Text) {
    const std::int32_t code = StrToInt(Text);
    if (!CardData::IsCode(code)) throw EConvertError("卡未写入：" + CardData::CodeRangeMessage(Name, code));
    return code;
}

// The date of Date with the time of day of Time.
TDateTimeParts Combined(const TDateTimeParts& Date, const TDateTimeParts& Time) {
    return {Date.Year, Date.Month, Date.Day, Time.Hour, Time.Minute, Time.Second, Time.MilliSecond};
}

// The minute the card holds of a moment: its seconds are not written.
auto CardMinute(const TDateTimeParts& Moment) {
    return std::make_tuple(Moment.Year, Moment.Month, Moment.Day, Moment.Hour, Moment.Minute);
}

std::string MinuteText(const TDateTimeParts& Moment) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", Moment.Year, Moment.Month, Moment.Day,
                  Moment.Hour, Moment.Minute);
    return text;
}

// yymmddhhnn as the card holds it. A month or day out of range becomes 1, an hour or minute 0; the parts
// compare as unsigned 16-bit numbers, so a negative one counts as too large. A part that is not a number,
// or a day the month lacks, raises EConvertError.
TDateTimeParts DecodeMoment(const std::string& Text) {
    int part[5];
    for (std::size_t i = 0; i < 5; ++i) part[i] = StrToInt(Copy(Text, 2 * i + 1, 2));
    const auto above = [](int Part, unsigned Limit) { return static_cast<std::uint16_t>(Part) > Limit; };
    TDateTimeParts moment;
    moment.Year = part[0] + 2000;
    moment.Month = part[1] == 0 || above(part[1], 12) ? 1 : part[1];
    moment.Day = part[2] == 0 || above(part[2], 31) ? 1 : part[2];
    moment.Hour = above(part[3], 23) ? 0 : part[3];
    moment.Minute = above(part[4], 59) ? 0 : part[4];
    EncodeDateTime(moment.Year, moment.Month, moment.Day, moment.Hour, moment.Minute, 0, 0);  // the check
    return moment;
}

}  // namespace

template <class TPress>
TBenchReply TBenchFormLogic::Press(const TBenchFields& Fields, TPress Step) {
    AssertMainThread();
    TBenchReply reply{Fields, {}, {}, false};
    std::string line;
    if (!RunCaught(reply.Boxes, [&] { Step(reply, line); })) {
        line = reply.Boxes.back().Text;
        reply.Failed = true;
    }
    if (!line.empty()) reply.Outcome = FormatDateTime("hh:nn:ss", Now()) + " " + line;
    return reply;
}

TBenchReply TBenchFormLogic::FormCreate(TDateTime Moment) {
    TDateTimeParts start = DecodeDateTime(Moment);
    start.MilliSecond = 0;
    const TDateTimeParts end = DecodeDateTime(
        EncodeDateTime(start.Year, start.Month, start.Day, start.Hour, start.Minute, start.Second, 0) + 2);
    return Press(TBenchFields{"1", "1", "1", "", start, start, end, end}, [this](TBenchReply&, std::string&) {
        const TBenchInfo info = ReadBenchInfo();
        FCaption = info.Caption;
        try {
            FLibrary = BenchLibrary(info);
        } catch (const std::exception& e) {  // every button says so
            FLibraryError = e.what();
            throw;
        }
    });
}

const TIcdllFunctions& TBenchFormLogic::Library() const {
    if (!FLibrary) throw std::runtime_error(FLibraryError);
    return *FLibrary;
}

TBenchReply TBenchFormLogic::BOpenPortClick(const TBenchFields& Fields) {
    return Press(Fields, [this](TBenchReply& Reply, std::string& Line) {
        const TIcdllFunctions& library = Library();
        const TBenchInfo info = ReadBenchInfo();
        std::uint8_t path[ICDLL_BUFFER_SIZE] = {};
        PutBufferText(path, info.Path);  // cut to 255 characters
        const std::uint8_t code = library.OpenPort(info.Port, path);
        if (code == ICDLL_OK) library.Beep();
        Line = CardResults::OpenLine(code == ICDLL_OK, "端口 " + std::to_string(info.Port)) +
               (code == ICDLL_OK ? std::string() : "，代码 " + CardResults::OpenCodeText(code));
        Reply.Failed = code != ICDLL_OK;
        if (code == ICDLL_OPEN_BAD_PATH) Reply.Boxes.push_back(Message("系统路径不正确"));
    });
}

TBenchReply TBenchFormLogic::BClossPortClick(const TBenchFields& Fields) {
    return Press(Fields, [this](TBenchReply&, std::string& Line) {
        Library().ClosePort();
        Line = CardResults::CloseLine();
    });
}

TBenchReply TBenchFormLogic::BWriteClick(const TBenchFields& Fields) {
    return Press(Fields, [this](TBenchReply& Reply, std::string& Line) {
        TBenchFields& fields = Reply.Fields;
        fields.DateTimePicker1 = Combined(fields.DateTimePicker1, fields.DateTimePicker3);
        fields.DateTimePicker2 = Combined(fields.DateTimePicker2, fields.DateTimePicker4);
        const TIcdllFunctions& library = Library();
        const int building = CardCode("楼号", fields.Edit2);
        const int floor = CardCode("楼层", fields.Edit3);
        const int room = CardCode("房号", fields.Edit1);
        const TDateTimeParts& start = fields.DateTimePicker1;
        const TDateTimeParts& end = fields.DateTimePicker2;
        if (CardMinute(end) <= CardMinute(start)) {
            throw std::runtime_error("卡未写入：结束时间 " + MinuteText(end) + " 不在开始时间 " +
                                     MinuteText(start) + " 之后，卡打不开任何门");
        }
        std::uint8_t data[ICDLL_BUFFER_SIZE] = {};
        PutBufferText(
            data, CardData::Build(
                      building, floor, room,
                      CardData::FormatMoment(start.Year, start.Month, start.Day, start.Hour, start.Minute),
                      CardData::FormatMoment(end.Year, end.Month, end.Day, end.Hour, end.Minute)));
        const std::uint8_t code = library.IssueCard(data, 0);
        Line = CardResults::WriteLine(code, CardData::CardNumber(GetBufferText(data)));
        Reply.Failed = code != ICDLL_OK;
        Reply.Boxes.push_back(Message(MessagesFor(code).Write));
    });
}

TBenchReply TBenchFormLogic::BReadClick(const TBenchFields& Fields) {
    return Press(Fields, [this](TBenchReply& Reply, std::string& Line) {
        std::uint8_t buffer[ICDLL_BUFFER_SIZE] = {};
        std::int32_t number = 0;
        const std::uint8_t code = Library().ReadCard(buffer, ICDLL_BUFFER_SIZE - 1, &number);
        const std::string data = GetBufferText(buffer);
        Line = CardResults::ReadLine(code, CardData::CardNumber(data));
        Reply.Failed = code != ICDLL_OK;
        Reply.Boxes.push_back(Message(MessagesFor(code).Read));
        TBenchFields& fields = Reply.Fields;
        if (code == ICDLL_BLANK_CARD) fields.Edit4 = std::to_string(number);
        if (code != ICDLL_OK) return;

        Reply.Boxes.push_back(Message(data));
        fields.Edit1 = Copy(data, 7, 3);
        fields.Edit2 = Copy(data, 1, 3);
        fields.Edit3 = Copy(data, 4, 3);
        fields.Edit4 = std::to_string(number);
        fields.DateTimePicker1 = fields.DateTimePicker3 = DecodeMoment(Copy(data, 10, 10));
        fields.DateTimePicker2 = fields.DateTimePicker4 = DecodeMoment(Copy(data, 20, 10));
    });
}

TBenchReply TBenchFormLogic::BCancelClick(const TBenchFields& Fields) {
    return Press(Fields, [this](TBenchReply& Reply, std::string& Line) {
        const std::uint8_t code = Library().CancelCard();
        Line = CardResults::EraseLine(code);
        Reply.Failed = code != ICDLL_OK;
        Reply.Boxes.push_back(Message(MessagesFor(code).Erase));
    });
}
