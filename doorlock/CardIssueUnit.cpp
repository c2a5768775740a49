#include "doorlock/CardIssueUnit.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "host/BaseDoorlockUnit.h"
#include "host/DeviceGate.h"
#include "host/Globals.h"
#include "host/SysOptionUnit.h"

namespace {

// One holder per room key: two writes for the same room take turns from choosing the check-in moment to
// remembering it, while writes for other rooms (and reads and erases) go on.
class TRoomLocks {
public:
    class TGuard {
    public:
        TGuard(TRoomLocks& Locks, std::string Key) : FLocks(Locks), FKey(std::move(Key)) {
            std::unique_lock lock(FLocks.FMutex);
            FLocks.FFreed.wait(lock, [this] { return !FLocks.FHeld.contains(FKey); });
            FLocks.FHeld.insert(FKey);
        }
        ~TGuard() {
            {
                std::lock_guard lock(FLocks.FMutex);
                FLocks.FHeld.erase(FKey);
            }
            FLocks.FFreed.notify_all();
        }
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;

    private:
        TRoomLocks& FLocks;
        std::string FKey;
    };

private:
    std::mutex FMutex;
    std::condition_variable FFreed;
    std::set<std::string, std::less<>> FHeld;  // keys whose write is under way
};

TRoomLocks RoomLocks;

}  // namespace

bool IssueGuestCard(const TCardIssue& Card, std::int64_t& CardNo) {
    const std::string roomKey = Card.Building + Card.Floor + Card.Room;
    TBaseDoorlock* device = Doorlock;
    // The room stays ours from choosing the check-in moment to remembering it, so two writes for one room
    // never both find it without a stored moment.
    std::optional<TRoomLocks::TGuard> room(std::in_place, RoomLocks, roomKey);

    TDateTime cardCheckIn = Card.CheckIn;
    if (SysOption->UseNativeDoorlockDb) {
        if (Card.IsCopy) cardCheckIn = DoorlockRecordManager->GetLastCheckInTime(roomKey);
        if (!Card.IsCopy || cardCheckIn == 0) {
            cardCheckIn = IncMinute(Now(), -SysOption->DelayMinutes);
            if (Card.IsCopy) DoorlockRecordManager->AddRoom(roomKey, cardCheckIn);
        }
    }

    // The audit row goes on its way right after the write, so that a crash from then on cannot lose it;
    // its outcome is awaited (and logged) where the record keeping stands in the order of steps.
    const auto queueRecord = [&] {
        return SysOption->SaveDoorlockRecord
                   ? DoorlockRecordManager->QueueIssueCardRecord(
                         {Card.RegisterId, std::to_string(CardNo), roomKey, 1, cardCheckIn, Card.CheckIn,
                          Card.CheckOut, Card.IsCopy, Card.GuestName, Now()})
                   : TDoorlockRecordManager::TRecordTicket();
    };
    const auto awaitRecord = [](const TDoorlockRecordManager::TRecordTicket& Ticket) {
        if (Ticket) DoorlockRecordManager->AwaitIssueCardRecord(Ticket);
    };
    bool issued = false;
    try {
        issued = device != nullptr && device->IssueCard(Card.RegisterId, Card.Building, Card.Floor, Card.Room,
                                                        Card.GuestName, cardCheckIn, cardCheckIn,
                                                        Card.CheckOut, Card.CheckOut, Card.IsCopy, CardNo);
    } catch (const EDeviceUnavailable&) {  // a write attempted without a result: recorded like a failure
        room.reset();
        awaitRecord(queueRecord());
        throw;
    }
    const TDoorlockRecordManager::TRecordTicket record = queueRecord();
    if (issued && SysOption->UseNativeDoorlockDb && !Card.IsCopy)
        DoorlockRecordManager->UpdateLastCheckInTime(roomKey, cardCheckIn);
    room.reset();  // the audit row needs no room
    awaitRecord(record);
    return issued;
}
