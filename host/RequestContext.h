#pragma once
// What the code that drives a device needs to know about the request it serves, and about the process:
// whether the PMS is still there, and whether the program is stopping. The listener puts a scope around
// every request it handles; on other threads (the main window, tests) there is no request.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

// A request that must not go on: its listener is stopping and the request has not reached its device
// yet. Not a device failure: it passes to the listener, which closes the connection without an answer.
class ERequestAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the connection of a request may be cut to make room for a new one: only while the request
// waits for a device's turn, never once one of its device calls has started, so that whatever a device
// did for a request is answered. Thread-safe; shared by the request's connection and the device's thread.
class TDeviceTurnClaim {
public:
    // The request starts to wait for a turn; false when its connection has been cut already.
    bool Wait();
    // On the device's thread, as a call of the request starts: false when the connection was cut meanwhile
    // (the call must then leave the device alone). Once true, the request is never cut.
    bool Start();
    // The wait ended without a start (its limit, a busy device, the peer gone).
    void EndWait();
    // The listener's: cuts a request that waits for its turn. False when it does not wait: it works on
    // its own, or one of its calls has started.
    bool Cut();
    bool WasCut() const { return FState.load() == TState::Cut; }
    bool Waits() const { return FState.load() == TState::Waiting; }
    // The connection's next request starts afresh.
    void Reset() { FState.store(TState::Working); }

private:
    enum class TState { Working, Waiting, Started, Cut };
    std::atomic<TState> FState{TState::Working};
};

// The request served on this thread, as the listener sees it.
class TRequestContext {
public:
    virtual ~TRequestContext() = default;
    // True once the peer can no longer want the answer: its connection was reset or cut, or it closed
    // its side later than a PMS that only half-closes after its request would. The request's own thread
    // only: looking may take in bytes that have come meanwhile.
    virtual bool PeerGone() const = 0;
    // True once the listener stops: a request that has not reached its device gives up. Any thread.
    virtual bool Stopping() const = 0;
    // The claim of the request's device turns; null when nothing may cut its connection.
    virtual std::shared_ptr<TDeviceTurnClaim> DeviceTurns() const { return nullptr; }
};

// Makes Context the current request of this thread while it lives. At its end it waits, as WriteLog does,
// for the log entries the request queued (host/WriteLog.h).
class TRequestScope {
public:
    explicit TRequestScope(const TRequestContext& Context);
    ~TRequestScope();
    TRequestScope(const TRequestScope&) = delete;
    TRequestScope& operator=(const TRequestScope&) = delete;

private:
    friend bool RequestStoreBudgetSpent();
    friend void SpendRequestStoreBudget();
    const TRequestContext* FOuter;
    TRequestScope* FOuterScope;
    bool FStoreBudgetSpent = false;
};

// The request served on this thread, or null.
const TRequestContext* CurrentRequest();

// The record store's budget of the request served on this thread. A request's store statements share one
// statement limit: once one of them has run out of it, the rest of that request's store work fails at
// once, so a locked or stalled database costs a request one limit, not one per statement. Without a
// request (the main window, tests, a store's own thread) every store operation has a limit of its own and
// the budget is never spent. This thread's own, like the scope.
bool RequestStoreBudgetSpent();
void SpendRequestStoreBudget();

// Throws ERequestAbandoned when this thread serves a request whose listener is stopping. Called right
// before a request drives a device, and while it waits for a turn; it also looks at the request's
// connection then, so that the moment its peer closed is known as early as can be.
void CheckRequestMayDriveDevice();

// Work that uses the process-wide services (device, store, log) on threads of their own: connection
// threads, device calls, store operations. The program frees those services only when none is left.
class TActiveWork {
public:
    TActiveWork();
    ~TActiveWork();
    TActiveWork(const TActiveWork&) = delete;
    TActiveWork& operator=(const TActiveWork&) = delete;

    // Waits until no work is left or Timeout passes; true when none is left.
    static bool WaitNone(std::chrono::milliseconds Timeout);
};

// Work left running on a thread of its own when its owner went (a database call that hangs): the
// program then ends without running exit handlers under it. Any thread.
void NoteWorkLeftRunning();
bool WorkLeftRunning();

// Called once the listener has stopped, before a kind frees its device: when work still uses the
// process-wide services a moment later (a connection or a device call that outlived the stop limit),
// the program ends here, with the log line "停止超时：仍有操作没有结束，程序直接退出" and exit code 1,
// rather than free what that work still uses.
void EndIfWorkRemains();
