#pragma once
// The lock system's side of a lock-record link, as pure state: bytes or records in, records to send, log
// lines and key requests out, the time given by the caller. No socket and no thread; the caller owns the
// connection, writes what each step says to send, closes when it says so, and calls Tick at NextTick().
//
// The start, as the PMS expects it: the PMS's LS is answered with LD, one LR per record type that this side
// sends or wants, and LA; once the PMS answers LA the link is up. Every later LS starts it again. A side
// that hears nothing for ListenFirst after the connection opens sends LS itself. Until the link is up, data
// records are ignored, each with a log line. Once it is up, the PMS's key records become requests; their
// answers go out through Answer, and an answer whose link is down waits (across connections) until the
// next link is up. While the link is idle for AliveInterval, this side sends LS and wants the PMS's LA
// within AnswerWait; an LA is never answered with LA. LE is answered with LE and ends the link, and End
// sends LE and waits EndWait for the PMS's.
//
// A listener that frames the connection itself (a TLockRecordFramer as its TFramer) hands each record's bytes
// to ReceivedRecordBytes; Receive frames what it is given. The link outlives its connections: one per
// record link, with Opened and Closed for each connection.
//
// Not thread-safe: one owner, who calls it from one thread at a time.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "wire/KeyRecord.h"
#include "wire/LockRecord.h"
#include "wire/LockRecordFramer.h"

struct TLinkClock {
    std::chrono::steady_clock::time_point Steady;  // for the link's limits
    TDateTime Local = 0;                           // for DA and TI
};

struct TLockLinkSettings {
    TCodePage CodePage = TCodePage::Gbk;
    std::string Version = KEYBRIDGE_VERSION;  // V# of LD
    std::chrono::milliseconds ListenFirst{3000};
    std::chrono::milliseconds AliveInterval{300000};
    std::chrono::milliseconds AnswerWait{30000};  // for the PMS's LA, after this side's LA or LS
    std::chrono::milliseconds EndWait{2000};
    std::size_t MaxHeldAnswers = 1000;  // answers that wait for the link; the oldest goes beyond, logged
};

// What one step asks of the caller, in this order: write the log lines, send Send, hand Requests on, and
// close the connection when Close is set.
struct TLinkStep {
    std::vector<TLockRecord> Send;
    std::vector<std::string> Log;
    std::vector<TKeyRequest> Requests;
    bool Close = false;
    std::optional<bool> LinkUp;  // set when the link came up (true) or went down (false)
};

// The record types this side describes with LR, in the order it sends them.
const std::vector<TRecordDescription>& LockSystemRecordTypes();

class TLockLink {
public:
    explicit TLockLink(TLockLinkSettings Settings = {});

    // A connection has opened (whichever side opened it); a connection that was there is taken as gone.
    TLinkStep Opened(const TLinkClock& Now);
    // Bytes as they came from the connection: framed, decoded and handled; bytes that are no good record
    // are dropped with a log line each.
    TLinkStep Receive(std::string_view Bytes, const TLinkClock& Now);
    // The bytes of one record, between its STX and ETX, as a framer hands them out: decoded and handled;
    // bytes that are no record are dropped with a log line (a key record among them answered UR).
    TLinkStep ReceivedRecordBytes(std::string_view Bytes, const TLinkClock& Now);
    // One decoded record from the PMS.
    TLinkStep Received(const TLockRecord& Record, const TLinkClock& Now);
    // The answer to a request that Requests handed on; sent now, or held until the link is up.
    TLinkStep Answer(const TKeyAnswer& Answer, const TLinkClock& Now);
    // Runs the limits that are due.
    TLinkStep Tick(const TLinkClock& Now);
    // Ends the link: LE, then Close once the PMS's LE has come or EndWait has passed.
    TLinkStep End(const TLinkClock& Now);
    // The connection has gone; held answers stay for the next one.
    TLinkStep Closed(const TLinkClock& Now);
    // Records that a step gave to send and that did not go out whole (the connection failed as they were
    // written): the answers among them wait for the next link, ahead of those held since; the link's own
    // records are dropped. Call it once the connection is Closed.
    TLinkStep Unsent(const std::vector<TLockRecord>& Records);

    // When Tick is next due; nothing while no limit runs.
    std::optional<std::chrono::steady_clock::time_point> NextTick() const;
    bool Up() const { return FState == TState::Up; }
    bool Connected() const { return FState != TState::Closed; }
    std::size_t HeldAnswers() const { return FHeld.size(); }
    // The bytes of records to send, in the code page.
    std::string Wire(const std::vector<TLockRecord>& Records) const;

private:
    enum class TState {
        Closed,      // no connection
        Listening,   // opened; waiting for the PMS's LS for ListenFirst
        Calling,     // this side sent LS; waiting for the PMS
        Describing,  // LD, LRs and LA sent; waiting for the PMS's LA
        Up,
        Ending,  // LE sent; waiting for the PMS's LE
    };

    void Send(TLinkStep& Step, TLockRecord Record);
    void Describe(TLinkStep& Step, const TLinkClock& Now);
    void GoUp(TLinkStep& Step);
    void GoDown(TLinkStep& Step, std::string Why);
    void Wait(std::chrono::milliseconds For, const TLinkClock& Now);

    TLockLinkSettings FSettings;
    TLockRecordFramer FFramer;
    TState FState = TState::Closed;
    std::optional<std::chrono::steady_clock::time_point> FDeadline;  // of the state's limit
    std::chrono::steady_clock::time_point FLastHeard{};              // the PMS's last record
    bool FAliveCheck = false;  // an LS of the alive check waits for its LA
    bool FReportedUp = false;  // the last LinkUp said true: a restart of a link that is up is no change
    std::deque<TLockRecord> FHeld;
};
