#pragma once
// The key records of the lock-record link: the PMS's requests (KR key request, KD key delete, KZ key read,
// KM key data change) read from their records, and the lock system's answers (KA, or KZ to a read) made
// into records. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "wire/LockRecord.h"

enum class TKeyRecordType { Request, Delete, Read, Change };  // KR, KD, KZ, KM

// The record type of a record ID; nothing when the ID is not one of the four.
std::optional<TKeyRecordType> KeyRecordTypeOf(std::string_view RecordId);

enum class TKeyType { New, Duplicate, OneShot };  // KT N, D, O

// What a PMS asked for, as far as keybridge uses it.
struct TKeyRequest {
    TKeyRecordType Type = TKeyRecordType::Request;
    // Why the record cannot be carried out as it stands (a short text for the answer's CT); empty when it
    // is well-formed. The fields below are filled as far as they could be read, so that an answer can
    // still echo KC, WS and G#.
    std::string Problem;
    std::optional<std::string> Encoder;      // KC, the encoder ("key coder")
    std::optional<std::string> Workstation;  // WS
    std::optional<std::string> Reservation;  // G#
    TKeyType KeyType = TKeyType::New;        // KT (KR)
    std::string Room;                        // RN (KR; KD when given)
    TDateTime Departure = 0;                 // GD (KR): the day, at midnight
    std::optional<int> DepartureTime;        // DT (KR): minutes after midnight
    std::string GuestName;                   // GN (KR)
    std::string Suite;                       // SI (KR): further rooms
    // The IDs of the fields that came but are not used for the request (GA, KO, $2, ...), once each, in
    // the order they came; the link, date and time fields (DA, TI, ID) are not counted.
    std::vector<std::string> IgnoredFields;
};

// Reads a KR, KD, KZ or KM record. A record that breaks a rule is still read as far as it goes, with
// Problem saying what is wrong: a missing KC (every type), KT (KR), RN (KR) or GD (KR); a value too long
// (KC 8, WS 16, RN 8, GN 200, G# 10 characters); a date or time that is not one; a key count other than 1;
// a field that the request uses given twice. Record must be one of the four types.
TKeyRequest ReadKeyRequest(const TLockRecord& Record);

enum class TAnswerStatus { Ok, Busy, Retry, Unprocessable, Deleted, Denied, NightAudit };

// "OK", "BY", "RY", "UR", "DE", "DN", "NA".
const char* AnswerStatusCode(TAnswerStatus Status);
std::optional<TAnswerStatus> ParseAnswerStatus(std::string_view Code);

// The most bytes of an answer's CT text: 40, in either code page (a UTF-8 text is never shorter than its
// GBK form).
inline constexpr std::size_t MaxClearTextBytes = 40;

// The lock system's answer: KA to a KR, KD or KM, KZ to a KZ.
struct TKeyAnswer {
    TKeyRecordType To = TKeyRecordType::Request;
    TAnswerStatus Status = TAnswerStatus::Ok;
    std::string Text;  // CT: cut to MaxClearTextBytes at a character's end when rendered
    std::optional<std::string> Encoder, Workstation, Reservation;  // echoed as the request gave them
    // A read's card (KZ): its room number (empty: not known) and validity as far as the card gives it.
    std::string Room;
    std::optional<TDateTime> ValidFrom, ValidTo;
};

// An answer to Request with the request's KC and WS, and its G# but to a read.
TKeyAnswer AnswerTo(const TKeyRequest& Request, TAnswerStatus Status, std::string Text);
// The answer's record, stamped with DA and TI of Now: KA|AS|CT|KC|WS|G#|DA|TI| or, to a read,
// KZ|AS|CT|KC|WS|RN|GA|GD|DT|DA|TI| (the card's fields where known).
TLockRecord KeyAnswerRecord(const TKeyAnswer& Answer, TDateTime Now);

// Text cut to at most MaxBytes bytes of UTF-8, at the end of a character.
std::string CutUtf8(std::string_view Text, std::size_t MaxBytes);
