#pragma once
// The lock records' key requests onto the door-lock card logic (doorlock/CardIssue.h): what card a KR asks
// for, whether a KD may erase the card on the encoder, and the answer to each outcome of a card operation.
// Pure functions; the caller drives the encoder.
//
// KR with KT N is a card issue with copy off (a fresh check-in moment, which makes the room's earlier cards
// invalid), D one with copy on (the room's stored moment); a one-shot key (O) cannot be made and is UR. KD
// erases, KZ reads, KM (an on-line lock system's change of key data) is UR.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/DateTime.h"
#include "doorlock/CardIssue.h"
#include "doorlock/RoomLayout.h"
#include "wire/KeyRecord.h"

class TLockLinkOption;
class TSysOption;

// The settings a key record is carried out by.
struct TKeyRecordRules {
    TRoomLayout RoomLayout;
    std::string Building = "1";      // of room numbers whose pattern has no B
    int CheckOutTime = 12 * 60;      // minutes after midnight, when a KR has no DT
    std::int32_t DelayMinutes = 0;   // the card starts this much before the request
    std::int32_t DelayMinutes2 = 0;  // and ends this much after the departure
};

// [LockLink]'s room layout, building and check-out time, and [DoorlockOption]'s delays.
TKeyRecordRules KeyRecordRules(const TLockLinkOption& Link, const TSysOption& Sys);

// The number of the encoder that KC names: decimal digits from 1 to 999; nothing for anything else.
std::optional<int> EncoderNumber(std::string_view KeyCoder);

// The card that a well-formed KR asks for at Now, ready for IssueGuestCard: the room's codes by the layout,
// G# as the registration, GN as the guest, valid from Now less DelayMinutes to GD at DT (or CheckOutTime)
// plus DelayMinutes2, a copy for KT D. Or the UR answer when it cannot be made: a one-shot key, a suite
// (SI), a room number that no pattern fits. A card that would open nothing is refused by IssueGuestCard.
std::variant<TCardIssue, TKeyAnswer> KeyCard(const TKeyRequest& Request, const TKeyRecordRules& Rules,
                                             TDateTime Now);

// What a guest card holds, as far as it is known.
struct TCardContents {
    std::optional<int> Building;  // not in a card number
    int Floor = 0, Room = 0;
    std::optional<TDateTime> Start;
    std::optional<TDateTime> End;  // not in a card number
};
// From the card number that a read gives (floor, room and start of validity).
TCardContents CardContentsOfNumber(std::int64_t CardNo);
// From the card's 29 characters; nothing when they are not 29 digits.
std::optional<TCardContents> CardContentsOfData(std::string_view Data);

// The UR answer when a KD must not erase the card on the encoder: its RN fits no pattern, or the card
// (read first; nothing when it could not be read) is another room's. Nothing when the erase may go on; a
// KD without RN erases whatever card is there.
std::optional<TKeyAnswer> DeleteRefusal(const TKeyRequest& Request, const std::optional<TCardContents>& Card,
                                        const TKeyRecordRules& Rules);

// The answers to a card operation that returned a result: OK, or RY when the encoder refused (no card, a
// card it cannot write, a serial fault: worth another try once the card is checked).
TKeyAnswer IssueAnswer(const TKeyRequest& Request, bool Written);
TKeyAnswer EraseAnswer(const TKeyRequest& Request, bool Erased);
// A read: the card's room (by the layout) and validity; nothing for a failed read.
TKeyAnswer ReadAnswer(const TKeyRequest& Request, const std::optional<TCardContents>& Card,
                      const TKeyRecordRules& Rules);
// The answer to a card operation that threw: BY when the encoder's turn did not come in time (EDeviceBusy:
// nothing was done), RY when the encoder gave no result (in time: a late write is recorded when it returns)
// or the program is stopping, UR for a card that would open nothing or codes the encoder cannot take; RY for
// any other error.
TKeyAnswer FailureAnswer(const TKeyRequest& Request, std::exception_ptr Error);
// UR for a KC that names no encoder of this keybridge.
TKeyAnswer UnknownEncoderAnswer(const TKeyRequest& Request);
// UR for a KM: an off-line lock system cannot change the data of keys already made.
TKeyAnswer KeyChangeAnswer(const TKeyRequest& Request);
