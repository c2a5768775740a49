#pragma once
// What the card-issue path needs of the record store: a room's check-in moment and the audit row of each
// card write. The record store (doorlock/DoorlockRecordManagerUnit.h) is the one implementation; the
// card-issue path knows only this, so the request handling builds and runs without a database library.

#include <memory>
#include <optional>
#include <string>

#include "base/DateTime.h"
#include "doorlock/IssueCardRecord.h"

// The operations are those of the record store: they never throw, and none waits past the store's limits.
// Usable from any thread.
class TCardRecords {
public:
    // The stored LastCheckInTime of the room, or 0 for no row, a null value or an error.
    virtual TDateTime GetLastCheckInTime(const std::string& RoomNo) = 0;
    // Updates every row of the room; adds the room when no row was affected.
    virtual void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
    // Inserts the room.
    virtual void AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;

    // The audit row on its way: kept safe before the call returns, so a crash right after a card write
    // loses at most that one row. The ticket is awaited with AwaitIssueCardRecord.
    using TRecordTicket = std::shared_ptr<const std::optional<std::string>>;
    virtual TRecordTicket QueueIssueCardRecord(const TIssueCardRecord& Row) = 0;
    // Waits within the store's limit for the first attempt on the ticket's row; logs when the row did not
    // reach the table.
    virtual void AwaitIssueCardRecord(const TRecordTicket& Ticket) = 0;

protected:
    ~TCardRecords() = default;  // never freed through this interface
};

// The record store the card-issue path writes to: the process-wide DoorlockRecordManager, set and
// cleared with it by start-up (doorlock/RecordStoreStartup.h); null outside it.
extern TCardRecords* CardRecords;
