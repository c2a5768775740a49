#pragma once
// The way into a device that may hang (a serial port that never answers): one call at a time, each run on
// the device's own thread. A caller waits at most the device's limit for its turn, and a call that has
// started at most the limit again for its result.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/TimedWorker.h"

// A device call that ran past its caller's limit and goes on on the device's thread. Thread-safe; shared
// by the gate and whoever wants to know how the call ended.
class TLateCall : public std::enable_shared_from_this<TLateCall> {
public:
    // Then runs once the call has returned, after the continuations given before it, on a thread of its
    // own (at once on this thread when the call has returned already). Error is what the call threw, or
    // null. What Then throws is logged.
    void WhenDone(std::function<void(std::exception_ptr Error)> Then);
    // The gate's: the call has returned.
    void Finish(std::exception_ptr Error);

private:
    TJobEnd FEnd;
};

// The device gave no result: it did not answer in time, it is still busy with a call that did not, or
// the request gave up before its turn. Answered like a device failure of the operation.
class EDeviceUnavailable : public std::runtime_error {
public:
    explicit EDeviceUnavailable(const std::string& Why, std::shared_ptr<TLateCall> Late = nullptr)
        : std::runtime_error(Why), FLate(std::move(Late)) {}
    // The call that started and ran past its limit; null when no call started.
    const std::shared_ptr<TLateCall>& Late() const { return FLate; }

private:
    std::shared_ptr<TLateCall> FLate;
};

// The device's turn did not come in time, or the device is still busy with a call that ran past its
// limit: nothing was asked of the device. A caller that may answer "busy" tells it from the other
// failures by this type.
class EDeviceBusy : public EDeviceUnavailable {
public:
    explicit EDeviceBusy(const std::string& Why) : EDeviceUnavailable(Why) {}
};

// While it lives, the turns that this thread waits for (a room's, then the device's) end at its deadline at
// the latest, so that a request that waited for one turn waits only the rest for the next. Scopes nest;
// the sooner deadline counts.
class TTurnDeadline {
public:
    using TClock = std::chrono::steady_clock;
    explicit TTurnDeadline(TClock::time_point Deadline);
    // Wait from now, for a caller with a wait of its own (shorter than the device's limit, say): a turn
    // that does not come by then is said to have waited Wait, rather than the device's limit.
    explicit TTurnDeadline(std::chrono::milliseconds Wait);
    ~TTurnDeadline();
    TTurnDeadline(const TTurnDeadline&) = delete;
    TTurnDeadline& operator=(const TTurnDeadline&) = delete;

    struct TBound {
        TClock::time_point Deadline;
        std::optional<std::chrono::milliseconds> Wait;  // the wait to name; none: the device's limit
    };
    // This thread's bound, if a scope sets one.
    static std::optional<TBound> Current();

private:
    void Enter(TBound Bound);

    std::optional<TBound> FOuter;
};

// Thread-safe. The gate may go while a late call still runs: that call finishes on its own thread.
class TDeviceGate {
public:
    // Name is the device as the log names it ("门锁发卡器").
    TDeviceGate(std::string Name, std::chrono::milliseconds Limit);
    ~TDeviceGate();
    TDeviceGate(const TDeviceGate&) = delete;
    TDeviceGate& operator=(const TDeviceGate&) = delete;

    // Runs Call on the device's thread and returns its result; its exceptions pass to the caller. The
    // caller waits at most the limit for its turn (less when a TTurnDeadline ends sooner) and, once the
    // call has started, at most the limit for it. Throws, after a log line saying why, EDeviceUnavailable
    // when
    // - the limit passes during the call (the call goes on; Late() of the error tells how it ends; until
    //   it returns, every caller fails at once with EDeviceBusy, since the device is busy),
    // - the limit passes while waiting for the turn (EDeviceBusy), or before its turn the request's peer
    //   has gone or its connection was cut to make room (TDeviceTurnClaim);
    // and ERequestAbandoned when the program is stopping before the request's turn.
    template <class T>
    T Run(std::function<T()> Call) {
        auto result = std::make_shared<std::optional<T>>();
        RunJob([result, Call = std::move(Call)] { *result = Call(); });
        return std::move(**result);
    }
    void Run(const std::function<void()>& Call) { RunJob(Call); }

    // How long a call may take, and a caller wait for its turn.
    std::chrono::milliseconds Limit() const { return FLimit; }

private:
    void RunJob(std::function<void()> Job);

    std::unique_ptr<TTimedWorker> FWorker;  // the device's thread
    std::string FName;
    std::chrono::milliseconds FLimit;
};
