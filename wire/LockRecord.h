#pragma once
// The hotel industry's lock records, the second PMS protocol: STX, a record ID of two letters and '|', then
// fields of a two-character ID, a value and '|', then ETX. Pure code over buffers, no socket.
//
// Inside the program a record is UTF-8 text. The code page that the two sides agreed on (GBK or UTF-8)
// applies to the bytes on the wire only: a record's bytes are decoded whole before they are split, because
// the second byte of a GBK character may be 0x7C, the bar.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "wire/MessageFramer.h"

inline constexpr char LockStx = '\x02';
inline constexpr char LockEtx = '\x03';
// The most bytes a record may carry between its STX and ETX: as many as an XML request before its NUL.
inline constexpr std::size_t MaxLockRecordLength = MaxRequestLength;

enum class TCodePage { Gbk, Utf8 };

// "GBK" or "UTF-8" (also "UTF8"), in any letter case; nothing for any other name.
std::optional<TCodePage> ParseCodePage(std::string_view Name);

// A record or value that breaks the format; the message says how, in a line for the log.
class EBadLockRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TLockField {
    std::string Id;  // two characters
    std::string Value;

    bool operator==(const TLockField&) const = default;
};

// One record, its fields in the order they came or are to be sent.
struct TLockRecord {
    std::string Id;  // two letters: "LS", "KR", ...
    std::vector<TLockField> Fields;

    // The value of the first field with this ID; null when there is none.
    const std::string* Find(std::string_view FieldId) const;
    std::size_t Count(std::string_view FieldId) const;
    TLockRecord& Add(std::string FieldId, std::string Value);

    bool operator==(const TLockRecord&) const = default;
};

// The record in Text (UTF-8, without STX and ETX). The record ID is two capital letters or digits, each
// field ID two printable ASCII characters other than the bar, and every field, the last included, ends with
// its bar; a field may be empty. Fields are kept in their order, duplicates and unknown IDs included.
// Throws EBadLockRecord.
TLockRecord ParseLockRecord(std::string_view Text);
// "ID|F1value|F2value|" in UTF-8. Throws EBadLockRecord for an ID of the wrong form, and for a value that
// holds a bar or a control character, which would change the record's fields.
std::string RenderLockRecord(const TLockRecord& Record);

// A record's bytes as the program's text; throws EBadLockRecord when they are not text in the code page.
std::string DecodeLockText(std::string_view Bytes, TCodePage CodePage);
// The program's text in the code page; a character that GBK cannot hold becomes '?'.
std::string EncodeLockText(std::string_view Utf8, TCodePage CodePage);

// The record as it goes on the wire: encoded, between STX and ETX. Throws as RenderLockRecord.
std::string EncodeLockRecord(const TLockRecord& Record, TCodePage CodePage);
// The record of the bytes between an STX and its ETX. Throws EBadLockRecord.
TLockRecord DecodeLockRecord(std::string_view Bytes, TCodePage CodePage);

// Received bytes for a log line: decoded as far as they are text in the code page ('?' where not), every
// control byte written as <XX> in hexadecimal.
std::string LockBytesForLog(std::string_view Bytes, TCodePage CodePage);

// A value that is safe to send: each bar and control character replaced by a blank. For texts from outside
// the record (a device's message, a stored name).
std::string CleanLockValue(std::string_view Text);

// The link record of one record type, in its fixed form: LR|RIxx|FLaabbcc...|.
struct TRecordDescription {
    std::string RecordId;
    std::vector<std::string> FieldIds;

    bool operator==(const TRecordDescription&) const = default;
};
TLockRecord DescribeRecord(const TRecordDescription& Description);
// Throws EBadLockRecord when Record is not an LR of that form.
TRecordDescription ReadRecordDescription(const TLockRecord& Record);

// A record of DA and TI of Now alone, as the link records LS, LA and LE are.
TLockRecord StampedRecord(std::string Id, TDateTime Now);

// Dates are YYMMDD (years 2000 to 2099), times HHMMSS; a departure time is HH:MM.
std::string LockDate(TDateTime Moment);
std::string LockTime(TDateTime Moment);
// The day (at midnight) of a YYMMDD text; nothing when it is not six digits naming a real day.
std::optional<TDateTime> ParseLockDate(std::string_view Text);
// Minutes after midnight of an HH:MM text (00:00 to 23:59); nothing for anything else.
std::optional<int> ParseClockTime(std::string_view Text);
std::string ClockTimeText(int MinutesAfterMidnight);
