#pragma once
// The door-lock device contract. Operations are virtual, in slot order; the base does nothing. A device
// serialises its own calls: any thread may call it without a lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/DateTime.h"
#include "host/DeviceGate.h"

// IssueCard's error for a write that ran past the device's limit: the caller answers it as a failed write
// (EDeviceUnavailable), and may hear how the write ended once it has returned.
class ELateCardWrite : public EDeviceUnavailable {
public:
    // CardNo: filled by the device's own continuation on Cause's late call (the card's number when it
    // was written, empty when not), which the device gives before throwing this.
    ELateCardWrite(const EDeviceUnavailable& Cause, std::shared_ptr<const std::optional<std::int64_t>> CardNo)
        : EDeviceUnavailable(Cause), FCardNo(std::move(CardNo)) {}

    // Then runs once the write has returned, on a thread of its own (at once when it has already): with
    // the number of the card written, or nothing when no card was written.
    void WhenWritten(std::function<void(std::optional<std::int64_t> CardNo)> Then) const {
        Late()->WhenDone([CardNo = FCardNo, Then = std::move(Then)](std::exception_ptr) { Then(*CardNo); });
    }

private:
    std::shared_ptr<const std::optional<std::int64_t>> FCardNo;
};

class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool Open() { return false; }
    virtual void Beep() {}
    virtual bool Close() { return false; }
    // True when the card was written; CardNo is set on success only. A device that may hang throws
    // EDeviceUnavailable when it gives no result in time, ELateCardWrite when the write had started.
    virtual bool IssueCard(const std::string& RegisterId, const std::string& Building,
                           const std::string& Floor, const std::string& Room, const std::string& GuestName,
                           TDateTime CheckIn, TDateTime CheckIn2, TDateTime CheckOut, TDateTime CheckOut2,
                           bool IsCopy, std::int64_t& CardNo) {
        (void)RegisterId, (void)Building, (void)Floor, (void)Room, (void)GuestName, (void)CheckIn;
        (void)CheckIn2, (void)CheckOut, (void)CheckOut2, (void)IsCopy, (void)CardNo;
        return false;
    }
    virtual bool ReadCard(std::int64_t& CardNo) {
        (void)CardNo;
        return false;
    }
    virtual bool EraseCard() { return false; }
};
