#include "wire/LockRecord.h"

#include <algorithm>
#include <cstdio>

#include "base/StrUtils.h"
#include "base/TextCodec.h"

namespace {

constexpr bool IsControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

constexpr bool IsRecordIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || IsDigit(c);
}

// Printable ASCII but the bar: what a field ID is made of.
constexpr bool IsFieldIdChar(char c) {
    return c > ' ' && c < 0x7F && c != '|';
}

bool IsRecordId(std::string_view Id) {
    return Id.size() == 2 && IsRecordIdChar(Id[0]) && IsRecordIdChar(Id[1]);
}

bool IsFieldId(std::string_view Id) {
    return Id.size() == 2 && IsFieldIdChar(Id[0]) && IsFieldIdChar(Id[1]);
}

// The text for a log line of an ID or value that breaks the format.
std::string Shown(std::string_view Text) {
    return "'" + LockBytesForLog(Text, TCodePage::Utf8) + "'";
}

std::string TwoDigits(int Value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02d", Value % 100);
    return text;
}

// The value of Digits decimal digits at Text[At], or -1 when they are not all digits.
int DigitsAt(std::string_view Text, std::size_t At, std::size_t Digits) {
    int value = 0;
    for (std::size_t i = At; i < At + Digits; ++i) {
        if (!IsDigit(Text[i])) return -1;
        value = value * 10 + (Text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<TCodePage> ParseCodePage(std::string_view Name) {
    if (SameText(Name, "GBK")) return TCodePage::Gbk;
    if (SameText(Name, "UTF-8") || SameText(Name, "UTF8")) return TCodePage::Utf8;
    return std::nullopt;
}

const std::string* TLockRecord::Find(std::string_view FieldId) const {
    for (const TLockField& field : Fields)
        if (field.Id == FieldId) return &field.Value;
    return nullptr;
}

std::size_t TLockRecord::Count(std::string_view FieldId) const {
    return static_cast<std::size_t>(
        std::count_if(Fields.begin(), Fields.end(), [&](const TLockField& f) { return f.Id == FieldId; }));
}

TLockRecord& TLockRecord::Add(std::string FieldId, std::string Value) {
    Fields.push_back({std::move(FieldId), std::move(Value)});
    return *this;
}

TLockRecord ParseLockRecord(std::string_view Text) {
    if (Text.size() < 3 || Text[2] != '|' || !IsRecordId(Text.substr(0, 2)))
        throw EBadLockRecord("记录不是以两个字母的记录类型和 | 开头: " + Shown(Text.substr(0, 8)));
    TLockRecord record;
    record.Id = std::string(Text.substr(0, 2));
    std::size_t at = 3;
    while (at < Text.size()) {
        const std::size_t bar = Text.find('|', at);
        if (bar == std::string_view::npos)
            throw EBadLockRecord("记录 " + record.Id +
                                 " 的最后一个字段没有以 | 结束: " + Shown(Text.substr(at)));
        const std::string_view field = Text.substr(at, bar - at);
        if (!IsFieldId(field.substr(0, 2)))
            throw EBadLockRecord("记录 " + record.Id + " 中有字段没有两个字符的字段名: " + Shown(field));
        for (char c : field)
            if (IsControl(c))
                throw EBadLockRecord("记录 " + record.Id + " 的字段 " + std::string(field.substr(0, 2)) +
                                     " 含有控制字符");
        record.Add(std::string(field.substr(0, 2)), std::string(field.substr(2)));
        at = bar + 1;
    }
    return record;
}

std::string RenderLockRecord(const TLockRecord& Record) {
    if (!IsRecordId(Record.Id)) throw EBadLockRecord("记录类型不是两个字母: " + Shown(Record.Id));
    std::string text = Record.Id + "|";
    for (const TLockField& field : Record.Fields) {
        if (!IsFieldId(field.Id))
            throw EBadLockRecord("记录 " + Record.Id + " 的字段名不是两个字符: " + Shown(field.Id));
        if (std::any_of(field.Value.begin(), field.Value.end(),
                        [](char c) { return c == '|' || IsControl(c); }))
            throw EBadLockRecord("记录 " + Record.Id + " 的字段 " + field.Id +
                                 " 的值含有 | 或控制字符: " + Shown(field.Value));
        text += field.Id + field.Value + "|";
    }
    return text;
}

std::string DecodeLockText(std::string_view Bytes, TCodePage CodePage) {
    if (CodePage == TCodePage::Utf8) {
        std::string text = Utf8OrEmpty(Bytes);
        if (text.empty() && !Bytes.empty()) throw EBadLockRecord("记录不是有效的 UTF-8 文本");
        return text;
    }
    // A lead byte needs its trail byte; a pair that names no character becomes a '?' that the bytes do not
    // hold.
    bool pairs = true;
    for (std::size_t i = 0; i < Bytes.size() && pairs; ++i) {
        const auto b = static_cast<unsigned char>(Bytes[i]);
        if (b < 0x80) continue;
        const auto trail = i + 1 < Bytes.size() ? static_cast<unsigned char>(Bytes[i + 1]) : 0;
        pairs = b >= 0x81 && b <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
        ++i;
    }
    std::string text = pairs ? GbkToUtf8(Bytes) : std::string();
    if (!pairs || std::count(text.begin(), text.end(), '?') != std::count(Bytes.begin(), Bytes.end(), '?'))
        throw EBadLockRecord("记录不是有效的 GBK 文本");
    return text;
}

std::string EncodeLockText(std::string_view Utf8, TCodePage CodePage) {
    return CodePage == TCodePage::Utf8 ? std::string(Utf8) : Utf8ToGbk(Utf8);
}

std::string EncodeLockRecord(const TLockRecord& Record, TCodePage CodePage) {
    return LockStx + EncodeLockText(RenderLockRecord(Record), CodePage) + LockEtx;
}

TLockRecord DecodeLockRecord(std::string_view Bytes, TCodePage CodePage) {
    return ParseLockRecord(DecodeLockText(Bytes, CodePage));
}

std::string LockBytesForLog(std::string_view Bytes, TCodePage CodePage) {
    std::string text = CodePage == TCodePage::Gbk ? GbkToUtf8(Bytes) : Utf8OrEmpty(Bytes);
    if (CodePage == TCodePage::Utf8 && text.empty()) {  // not UTF-8: ASCII as it is, the rest as '?'
        for (char c : Bytes) text += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    }
    // Control bytes are ASCII in both code pages, so they stand in the decoded text as they came.
    std::string out;
    for (char c : text) {
        if (!IsControl(c)) {
            out += c;
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "<%02X>", static_cast<unsigned char>(c));
        out += code;
    }
    return out;
}

std::string CleanLockValue(std::string_view Text) {
    std::string clean(Text);
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return c == '|' || IsControl(c); }, ' ');
    return clean;
}

TLockRecord DescribeRecord(const TRecordDescription& Description) {
    std::string fields;
    for (const std::string& id : Description.FieldIds) fields += id;
    TLockRecord record{"LR", {}};
    record.Add("RI", Description.RecordId).Add("FL", fields);
    return record;
}

TRecordDescription ReadRecordDescription(const TLockRecord& Record) {
    if (Record.Id != "LR" || Record.Fields.size() != 2 || Record.Fields[0].Id != "RI" ||
        Record.Fields[1].Id != "FL")
        throw EBadLockRecord("链路记录 LR 不是 LR|RIxx|FLaabb...| 的形式");
    const std::string& fields = Record.Fields[1].Value;
    if (!IsRecordId(Record.Fields[0].Value) || fields.size() % 2 != 0)
        throw EBadLockRecord("链路记录 LR 的 RI 或 FL 不对: " + Shown(Record.Fields[0].Value + "/" + fields));
    TRecordDescription description{Record.Fields[0].Value, {}};
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        const std::string id = fields.substr(i, 2);
        if (!IsFieldId(id)) throw EBadLockRecord("链路记录 LR 的 FL 中有不是字段名的字符: " + Shown(fields));
        description.FieldIds.push_back(id);
    }
    return description;
}

TLockRecord StampedRecord(std::string Id, TDateTime Now) {
    TLockRecord record{std::move(Id), {}};
    record.Add("DA", LockDate(Now)).Add("TI", LockTime(Now));
    return record;
}

std::string LockDate(TDateTime Moment) {
    const TDateTimeParts p = DecodeDateTime(Moment);
    return TwoDigits(p.Year) + TwoDigits(p.Month) + TwoDigits(p.Day);
}

std::string LockTime(TDateTime Moment) {
    const TDateTimeParts p = DecodeDateTime(Moment);
    return TwoDigits(p.Hour) + TwoDigits(p.Minute) + TwoDigits(p.Second);
}

std::optional<TDateTime> ParseLockDate(std::string_view Text) {
    if (Text.size() != 6) return std::nullopt;
    const int year = DigitsAt(Text, 0, 2), month = DigitsAt(Text, 2, 2), day = DigitsAt(Text, 4, 2);
    TDateTime value = 0;
    if (year < 0 || month < 0 || day < 0 || !TryEncodeDateTime(2000 + year, month, day, 0, 0, 0, 0, value))
        return std::nullopt;
    return value;
}

std::optional<int> ParseClockTime(std::string_view Text) {
    if (Text.size() != 5 || Text[2] != ':') return std::nullopt;
    const int hour = DigitsAt(Text, 0, 2), minute = DigitsAt(Text, 3, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

std::string ClockTimeText(int MinutesAfterMidnight) {
    return TwoDigits(MinutesAfterMidnight / 60) + ":" + TwoDigits(MinutesAfterMidnight % 60);
}
