#pragma once
// The PMS's side of a lock-record link, as pure state (keybridge-pms plays it): LS when the connection
// opens; the lock system's LD, its LRs and its LA awaited, and LA in answer, which brings the link up. An
// LS from the lock system (its alive check, or its own start) is answered with LA, an LE with LE. Data
// records are handed to the caller. Not thread-safe: one owner.

#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "wire/LockRecord.h"

struct TPmsStep {
    std::vector<TLockRecord> Send;
    std::vector<std::string> Notes;  // what did not go as the protocol has it, for a person
    std::vector<TLockRecord> Data;   // records that are not link records
    bool Close = false;
};

class TPmsLink {
public:
    TPmsStep Opened(TDateTime Now);
    TPmsStep Received(const TLockRecord& Record, TDateTime Now);
    // LE; the link has ended once the lock system's LE has come.
    TPmsStep End(TDateTime Now);

    bool Up() const { return FState == TState::Up; }
    bool Ended() const { return FState == TState::Ended; }
    // Whether the lock system's LRs name RecordId.
    bool Wants(std::string_view RecordId) const;

private:
    enum class TState { Closed, Starting, Described, Up, Ending, Ended };

    TState FState = TState::Closed;
    std::vector<TRecordDescription> FTypes;
};
