#pragma once
// The way into a device that may hang (a serial port that never answers): one call at a time, each run on
// the device's own thread, and no caller waits longer than the device's time limit.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// The device gave no result: it did not answer in time, it is still busy with a call that did not, or
// the request gave up before its turn. Answered like a device failure of the operation.
class EDeviceUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    // caller waits at most the limit in all, for its turn and for the call. Throws, after a log line
    // saying why, EDeviceUnavailable when
    // - the limit passes during the call (the call goes on; until it returns, every caller fails at
    //   once, since the device is busy),
    // - the limit passes while waiting for the turn, or the request's peer has closed before its turn;
    // and ERequestAbandoned when the program is stopping before the request's turn.
    template <class T>
    T Run(std::function<T()> Call) {
        auto result = std::make_shared<std::optional<T>>();
        RunJob([result, Call = std::move(Call)] { *result = Call(); });
        return std::move(**result);
    }
    void Run(const std::function<void()>& Call) { RunJob(Call); }

private:
    void RunJob(std::function<void()> Job);

    struct TState;
    std::shared_ptr<TState> FState;  // shared with the device's thread, which may outlive the gate
    std::string FName;
    std::chrono::milliseconds FLimit;
};
