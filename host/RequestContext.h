#pragma once
// What the code that drives a device needs to know about the request it serves, and about the process:
// whether the PMS is still there, and whether the program is stopping. The listener puts a scope around
// every request it handles; on other threads (the main window, tests) there is no request.

#include <chrono>
#include <stdexcept>

// A request that must not go on: its listener is stopping and the request has not reached its device
// yet. Not a device failure: it passes to the listener, which closes the connection without an answer.
class ERequestAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request served on this thread, as the listener sees it. Any thread may ask.
class TRequestContext {
public:
    virtual ~TRequestContext() = default;
    // True once the peer has closed its side of the connection.
    virtual bool PeerGone() const = 0;
    // True once the listener stops: a request that has not reached its device gives up.
    virtual bool Stopping() const = 0;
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
// before a request drives a device.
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
