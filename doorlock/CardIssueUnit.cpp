#include "doorlock/CardIssueUnit.h"

#include <mutex>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "host/BaseDoorlockUnit.h"
#include "host/Globals.h"
#include "host/SysOptionUnit.h"

bool IssueGuestCard(const TCardIssue& Card, std::int64_t& CardNo) {
    const std::string roomKey = Card.Building + Card.Floor + Card.Room;
    TBaseDoorlock* device = Doorlock;
    // The encoder stays ours from choosing the check-in moment to remembering it, so two writes for one
    // room never both find it without a stored moment.
    std::unique_lock<std::recursive_mutex> lock;
    if (device != nullptr) lock = device->Lock();

    TDateTime cardCheckIn = Card.CheckIn;
    if (SysOption->UseNativeDoorlockDb) {
        if (Card.IsCopy) cardCheckIn = DoorlockRecordManager->GetLastCheckInTime(roomKey);
        if (!Card.IsCopy || cardCheckIn == 0) {
            cardCheckIn = IncMinute(Now(), -SysOption->DelayMinutes);
            if (Card.IsCopy) DoorlockRecordManager->AddRoom(roomKey, cardCheckIn);
        }
    }

    const bool issued =
        device != nullptr &&
        device->IssueCard(Card.RegisterId, Card.Building, Card.Floor, Card.Room, Card.GuestName, cardCheckIn,
                          cardCheckIn, Card.CheckOut, Card.CheckOut, Card.IsCopy, CardNo);

    if (issued && SysOption->UseNativeDoorlockDb && !Card.IsCopy)
        DoorlockRecordManager->UpdateLastCheckInTime(roomKey, cardCheckIn);
    if (SysOption->SaveDoorlockRecord)
        DoorlockRecordManager->AddIssueCardRecord(Card.RegisterId, std::to_string(CardNo), roomKey, 1,
                                                  cardCheckIn, Card.CheckIn, Card.CheckOut, Card.IsCopy,
                                                  Card.GuestName, Now());
    return issued;
}
