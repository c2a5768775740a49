#include "doorlock/CardIssue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "base/ThreadRules.h"
#include "doorlock/CardRecords.h"
#include "host/BaseDoorlockUnit.h"
#include "host/DeviceGate.h"
#include "host/OptionUnit.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"

TCardRecords* CardRecords = nullptr;

namespace {

using TClock = std::chrono::steady_clock;

// How often a write waiting for its room looks whether the program stops.
constexpr auto RecheckInterval = std::chrono::milliseconds(100);

// Two writes for the same room take turns from choosing the check-in moment to remembering it, so that
// they never both find the room without a stored moment; writes for other rooms (and reads and erases)
// go on. Thread-safe.
class TRoomTurns {
public:
    // One room's turn, while it lives.
    class TTurn {
    public:
        TTurn(TRoomTurns& Turns, std::string Key) : FTurns(Turns), FKey(std::move(Key)) {}
        ~TTurn() {
            {
                const TLock lock(FTurns.FMutex);
                FTurns.FHeld.erase(FKey);
            }
            FTurns.FFreed.notify_all();
        }
        TTurn(const TTurn&) = delete;
        TTurn& operator=(const TTurn&) = delete;

    private:
        TRoomTurns& FTurns;
        std::string FKey;
    };

    // Waits for the room's turn until Deadline; null when it has not come by then. Throws
    // ERequestAbandoned when the program stops meanwhile.
    std::unique_ptr<TTurn> Take(const std::string& Key, TClock::time_point Deadline) {
        TLock lock(FMutex);
        while (FHeld.contains(Key)) {
            CheckRequestMayDriveDevice();
            if (TClock::now() >= Deadline) return nullptr;
            FFreed.wait_until(lock, std::min(Deadline, TClock::now() + RecheckInterval));
        }
        FHeld.insert(Key);
        return std::make_unique<TTurn>(*this, Key);
    }

private:
    TMutex FMutex;
    std::condition_variable_any FFreed;
    std::set<std::string, std::less<>> FHeld GUARDED_BY(FMutex);  // keys whose write is under way
};

TRoomTurns RoomTurns;

using TTurnHolder = std::shared_ptr<TRoomTurns::TTurn>;

// The minute a moment names on the card (the seconds are not written), in an order that compares.
std::tuple<int, int, int, int, int> CardMinute(TDateTime Value) {
    const TDateTimeParts p = DecodeDateTime(Value);
    return {p.Year, p.Month, p.Day, p.Hour, p.Minute};
}

// A card whose end is not after its start opens no door: refused before anything is stored or written.
void CheckCardOpensADoor(const TCardIssue& Card, TDateTime Start) {
    if (CardMinute(Card.CheckOut) > CardMinute(Start)) return;
    const std::string why = "卡未发出：房间(" + Card.Room + ")的卡结束时间 " +
                            FormatDateTime("yyyy-mm-dd hh:nn", Card.CheckOut) + " 不在开始时间 " +
                            FormatDateTime("yyyy-mm-dd hh:nn", Start) + " 之后，卡打不开任何门";
    WriteLog(why);
    throw ECardRefused(why);
}

// What a write leaves in the store once the device has answered: the audit row (on its way first, so that
// a crash from then on cannot lose it), a new card's moment for its room; then the room's turn ends and
// the row's outcome is awaited (and logged).
void RecordWrite(const TCardIssue& Card, const std::string& RoomKey, TDateTime CardCheckIn, bool Issued,
                 std::int64_t CardNo, TTurnHolder Turn) {
    const TCardRecords::TRecordTicket ticket =
        SysOption->SaveDoorlockRecord ? CardRecords->QueueIssueCardRecord(
                                            {Card.RegisterId, std::to_string(CardNo), RoomKey, 1, CardCheckIn,
                                             Card.CheckIn, Card.CheckOut, Card.IsCopy, Card.GuestName, Now()})
                                      : TCardRecords::TRecordTicket();
    if (Issued && SysOption->UseNativeDoorlockDb && !Card.IsCopy)
        CardRecords->UpdateLastCheckInTime(RoomKey, CardCheckIn);
    Turn.reset();  // the audit row needs no room
    if (ticket) CardRecords->AwaitIssueCardRecord(ticket);
}

}  // namespace

bool IssueGuestCard(const TCardIssue& Card, std::int64_t& CardNo) {
    return IssueGuestCard(Doorlock, std::chrono::seconds(Option->DeviceTimeoutSeconds), Card, CardNo);
}

bool IssueGuestCard(TBaseDoorlock* Device, std::chrono::milliseconds Limit, const TCardIssue& Card,
                    std::int64_t& CardNo) {
    const std::string roomKey = Card.Building + Card.Floor + Card.Room;
    // The room's turn and the device's share one limit, so a request waits at most the limit for both
    // turns and the limit again for the write itself.
    const TTurnDeadline turns(TClock::now() + Limit);
    const TTurnDeadline::TBound bound = *TTurnDeadline::Current();
    TTurnHolder turn = RoomTurns.Take(roomKey, bound.Deadline);
    if (!turn) {
        const std::string why = "等待房间(" + Card.Room + ")的上一张卡超过 " +
                                SecondsText(bound.Wait.value_or(Limit)) + " 秒，请求没有执行";
        WriteLog(why);
        throw EDeviceBusy(why);
    }

    TDateTime cardCheckIn = Card.CheckIn;
    bool newRoom = false;
    if (SysOption->UseNativeDoorlockDb) {
        if (Card.IsCopy) cardCheckIn = CardRecords->GetLastCheckInTime(roomKey);
        if (!Card.IsCopy || cardCheckIn == 0) {
            cardCheckIn = IncMinute(Now(), -SysOption->DelayMinutes);
            newRoom = Card.IsCopy;
        }
    }
    CheckCardOpensADoor(Card, cardCheckIn);
    if (newRoom) CardRecords->AddRoom(roomKey, cardCheckIn);

    bool issued = false;
    try {
        issued = Device != nullptr && Device->IssueCard(Card.RegisterId, Card.Building, Card.Floor, Card.Room,
                                                        Card.GuestName, cardCheckIn, cardCheckIn,
                                                        Card.CheckOut, Card.CheckOut, Card.IsCopy, CardNo);
    } catch (const ELateCardWrite& e) {
        // Answered as a failed write now; what the encoder did is recorded once it returns, and the room
        // stays in its turn until then.
        e.WhenWritten([Card, roomKey, cardCheckIn,
                       turn = std::move(turn)](std::optional<std::int64_t> Written) mutable {
            if (Written)
                WriteLog("房间(" + Card.Room +
                         ")的卡在应答发卡失败之后写成，卡号为:" + std::to_string(*Written));
            RecordWrite(Card, roomKey, cardCheckIn, Written.has_value(), Written.value_or(0),
                        std::move(turn));
        });
        throw;
    }  // any other EDeviceUnavailable: the write never started, so there is nothing to record
    RecordWrite(Card, roomKey, cardCheckIn, issued, CardNo, std::move(turn));
    return issued;
}
