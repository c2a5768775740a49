#pragma once
// A key request of the lock-record link carried out on the encoder that its KC names, by the card logic
// of the door-lock requests (doorlock/CardIssue.h, doorlock/KeyRecordCards.h): a KR writes a guest card
// (its audit row and the room's moment kept as for an XML card issue), a KZ reads the card, a KD erases it
// (with RN, only a card of that room), a KM cannot be done. Logged in the day's log as an XML request is,
// between "执行操作->" and the result line; the window's last operation says how it ended.

#include <chrono>

#include "doorlock/KeyRecordCards.h"
#include "wire/KeyRecord.h"

// The answer to Request. The encoder's turn is waited for at most TurnWait (BY beyond); a call that has
// started has the encoder's own limit. Any thread that serves the request (host/RequestContext.h); throws
// nothing.
TKeyAnswer CarryOutKeyRequest(const TKeyRequest& Request, const TKeyRecordRules& Rules,
                              std::chrono::milliseconds TurnWait);
