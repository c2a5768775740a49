#include "wire/KeyRecord.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/Utf8.h"

namespace {

struct TRecordRow {
    TKeyRecordType Type;
    const char* Id;
    std::array<std::string_view, 10> Used;  // the fields the request reads; empty entries end the list
};

constexpr TRecordRow Records[] = {
    {TKeyRecordType::Request, "KR", {"KC", "WS", "G#", "KT", "RN", "GD", "DT", "GN", "SI", "K#"}},
    {TKeyRecordType::Delete, "KD", {"KC", "WS", "G#", "RN"}},
    {TKeyRecordType::Read, "KZ", {"KC", "WS"}},
    {TKeyRecordType::Change, "KM", {"KC", "WS", "G#"}},
};

// Fields of every record that say when and who, not what: never counted as ignored.
constexpr std::string_view Stamps[] = {"DA", "TI", "ID"};

constexpr const char* StatusCodes[] = {"OK", "BY", "RY", "UR", "DE", "DN", "NA"};

const TRecordRow& RowOf(TKeyRecordType Type) {
    return Records[static_cast<int>(Type)];
}

std::size_t Characters(std::string_view Utf8) {
    return static_cast<std::size_t>(std::count_if(
        Utf8.begin(), Utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Before, the field's ID, After. Appended, not added: GCC 12 takes "..." + std::string(Id) for an overlapping
// copy (-Wrestrict).
std::string FieldLine(std::string_view Before, std::string_view Id, std::string_view After) {
    return std::string(Before).append(Id).append(After);
}

// Reads the fields one by one, keeping the first problem.
class TReader {
public:
    TReader(const TLockRecord& Record, TKeyRequest& Request) : FRecord(Record), FRequest(Request) {}

    void Fail(std::string Why) {
        if (FRequest.Problem.empty()) FRequest.Problem = std::move(Why);
    }

    // The value, when given and not empty; a field given twice is a problem.
    std::optional<std::string> Optional(std::string_view Id, std::size_t MaxChars = 0) {
        if (FRecord.Count(Id) > 1) Fail(FieldLine("字段 ", Id, " 出现了不止一次"));
        const std::string* value = FRecord.Find(Id);
        if (value == nullptr || value->empty()) return std::nullopt;
        if (MaxChars != 0 && Characters(*value) > MaxChars)
            Fail(FieldLine("字段 ", Id, std::string(" 超过 ") + std::to_string(MaxChars) + " 个字符"));
        return *value;
    }

    std::string Required(std::string_view Id, std::size_t MaxChars = 0) {
        std::optional<std::string> value = Optional(Id, MaxChars);
        if (!value) Fail(FieldLine("缺少字段 ", Id, ""));
        return value.value_or("");
    }

    // An echoed field as it came, the empty value included.
    std::optional<std::string> Echo(std::string_view Id, std::size_t MaxChars) {
        std::optional<std::string> value = Optional(Id, MaxChars);
        if (!value && FRecord.Find(Id) != nullptr) return std::string();
        return value;
    }

private:
    const TLockRecord& FRecord;
    TKeyRequest& FRequest;
};

}  // namespace

std::optional<TKeyRecordType> KeyRecordTypeOf(std::string_view RecordId) {
    for (const TRecordRow& row : Records)
        if (RecordId == row.Id) return row.Type;
    return std::nullopt;
}

TKeyRequest ReadKeyRequest(const TLockRecord& Record) {
    TKeyRequest request;
    request.Type = KeyRecordTypeOf(Record.Id).value_or(TKeyRecordType::Change);
    TReader read(Record, request);
    const TRecordRow& row = RowOf(request.Type);

    request.Encoder = read.Echo("KC", 8);
    if (!request.Encoder || request.Encoder->empty()) read.Fail("缺少字段 KC");
    request.Workstation = read.Echo("WS", 16);
    if (request.Type != TKeyRecordType::Read) request.Reservation = read.Echo("G#", 10);

    if (request.Type == TKeyRecordType::Request) {
        const std::string type = read.Required("KT");
        if (type == "N" || type == "D" || type == "O") {
            request.KeyType = type == "N"   ? TKeyType::New
                              : type == "D" ? TKeyType::Duplicate
                                            : TKeyType::OneShot;
        } else if (!type.empty()) {
            read.Fail("KT 不是 N、D 或 O");
        }
        request.Room = read.Required("RN", 8);
        const std::string departure = read.Required("GD");
        if (const std::optional<TDateTime> day = ParseLockDate(departure)) {
            request.Departure = *day;
        } else if (!departure.empty()) {
            read.Fail("GD 不是 YYMMDD 形式的日期");
        }
        if (const std::optional<std::string> time = read.Optional("DT")) {
            request.DepartureTime = ParseClockTime(*time);
            if (!request.DepartureTime) read.Fail("DT 不是 HH:MM 形式的时间");
        }
        request.GuestName = read.Optional("GN", 200).value_or("");
        request.Suite = read.Optional("SI").value_or("");
        if (const std::optional<std::string> count = read.Optional("K#"); count && *count != "1")
            read.Fail("K# 只能是 1：每条记录写一张卡");
    } else if (request.Type == TKeyRecordType::Delete) {
        request.Room = read.Optional("RN", 8).value_or("");
    }

    for (const TLockField& field : Record.Fields) {
        const auto used = std::find(row.Used.begin(), row.Used.end(), field.Id) != row.Used.end() ||
                          std::find(std::begin(Stamps), std::end(Stamps), field.Id) != std::end(Stamps);
        const auto listed = std::find(request.IgnoredFields.begin(), request.IgnoredFields.end(), field.Id) !=
                            request.IgnoredFields.end();
        if (!used && !listed) request.IgnoredFields.push_back(field.Id);
    }
    return request;
}

const char* AnswerStatusCode(TAnswerStatus Status) {
    return StatusCodes[static_cast<int>(Status)];
}

std::optional<TAnswerStatus> ParseAnswerStatus(std::string_view Code) {
    for (std::size_t i = 0; i < std::size(StatusCodes); ++i)
        if (Code == StatusCodes[i]) return static_cast<TAnswerStatus>(i);
    return std::nullopt;
}

TKeyAnswer AnswerTo(const TKeyRequest& Request, TAnswerStatus Status, std::string Text) {
    TKeyAnswer answer;
    answer.To = Request.Type;
    answer.Status = Status;
    answer.Text = std::move(Text);
    answer.Encoder = Request.Encoder;
    answer.Workstation = Request.Workstation;
    if (Request.Type != TKeyRecordType::Read) answer.Reservation = Request.Reservation;
    return answer;
}

TLockRecord KeyAnswerRecord(const TKeyAnswer& Answer, TDateTime Now) {
    const bool read = Answer.To == TKeyRecordType::Read;
    TLockRecord record{read ? "KZ" : "KA", {}};
    record.Add("AS", AnswerStatusCode(Answer.Status));
    record.Add("CT", CutUtf8(CleanLockValue(Answer.Text), MaxClearTextBytes));
    if (Answer.Encoder) record.Add("KC", *Answer.Encoder);
    if (Answer.Workstation) record.Add("WS", *Answer.Workstation);
    if (read) {
        if (!Answer.Room.empty()) record.Add("RN", Answer.Room);
        if (Answer.ValidFrom) record.Add("GA", LockDate(*Answer.ValidFrom));
        if (Answer.ValidTo) {
            const TDateTimeParts end = DecodeDateTime(*Answer.ValidTo);
            record.Add("GD", LockDate(*Answer.ValidTo)).Add("DT", ClockTimeText(end.Hour * 60 + end.Minute));
        }
    } else if (Answer.Reservation) {
        record.Add("G#", *Answer.Reservation);
    }
    record.Add("DA", LockDate(Now)).Add("TI", LockTime(Now));
    return record;
}

std::string CutUtf8(std::string_view Text, std::size_t MaxBytes) {
    if (Text.size() <= MaxBytes) return std::string(Text);
    std::size_t end = 0;
    for (std::size_t at = 0; at < Text.size();) {
        const std::size_t length =
            std::max<std::size_t>(Utf8SequenceLength(static_cast<unsigned char>(Text[at])), 1);
        if (at + length > MaxBytes) break;
        at += length;
        end = at;
    }
    return std::string(Text.substr(0, end));
}
