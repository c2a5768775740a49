#pragma once
// The door-lock kind's lock-record link as the request handler of its connections (a listener's, when
// keybridge listens; a connector's, when it connects to the PMS): one link (wire/LockLink.h) that outlives
// its connections, so that answers held while it is down go out on the next one, carried by one connection
// at a time. A new connection takes the link over once it sends its first record, or once it has said
// nothing for the link's ListenFirst (keybridge then calls with LS), and the connection it replaces is
// shut down; one that closes again before, a port scan or a health check, leaves the link alone. A
// connection that sends more records than its budget allows is closed.
//
// Each key request is carried out on a thread of its own, at most MaxRequests at once (beyond, it is
// answered BY at once), and answered on the link as it ends.
//
// Thread-safe: the connections' threads, the key requests' threads and the main thread share it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/ThreadRules.h"
#include "host/RequestHandler.h"
#include "wire/LockLink.h"

struct TRecordLinkSettings {
    TLockLinkSettings Link;
    std::size_t MaxRequests = 64;
    // A connection may send RecordBurst records at once and RecordsPerSecond after that.
    double RecordBurst = 500;
    double RecordsPerSecond = 100;
    // Told, on the thread where it happened, when the link comes up or goes down: for the console.
    std::function<void(const std::string& Line)> Console;
};

class TRecordLink final : public TRequestHandler, public std::enable_shared_from_this<TRecordLink> {
public:
    // Carries out one key request and gives its answer, on the request's own thread, which serves it as
    // a request (host/RequestContext.h) that stops once End has begun. Throws nothing.
    using TCarryOut = std::function<TKeyAnswer(const TKeyRequest& Request)>;

    TRecordLink(TRecordLinkSettings Settings, TCarryOut CarryOut);
    ~TRecordLink() override;

    std::unique_ptr<TProtocolSession> Open(TServedConnection& Connection, TStatusSink& Memo) override;

    // The stop: key requests that have not reached their encoder give up; LE goes out and the PMS's LE is
    // awaited for the link's EndWait; no connection takes the link over any more. Main thread.
    void End();
    // Waits up to Wait for the key requests under way; true when none is left.
    bool WaitForRequests(std::chrono::milliseconds Wait);

    struct TState {
        bool Up = false;
        std::string Peer;  // of the connection that carries the link; empty when there is none
        std::size_t HeldAnswers = 0;
    };
    TState State() const;

private:
    class TSession;
    class TRequest;

    bool Received(TSession& Session, const std::string& Bytes);
    TProtocolSession::TClock::time_point WakeAt(const TSession& Session);
    bool Wake(TSession& Session);
    void Gone(TSession& Session);

    // The session carries the link from now on; false when the link ends (the session is retired then).
    bool TakeOver(TSession& Session, const TLinkClock& Now) REQUIRES(FMutex);
    // The session no longer carries the link (if it did), and its connection is shut down.
    void Retire(TSession& Session) REQUIRES(FMutex);
    // Does what the step says: its log lines, its records on the connection, its key requests, its close.
    void Apply(TLinkStep Step) REQUIRES(FMutex);
    void Dispatch(TKeyRequest Request) REQUIRES(FMutex);
    void Serve(const TKeyRequest& Request);

    const TRecordLinkSettings FSettings;
    const TCarryOut FCarryOut;
    mutable TMutex FMutex;
    TCondition FChanged;  // the link closed, or a request ended
    TLockLink FLink GUARDED_BY(FMutex);
    TSession* FCurrent GUARDED_BY(FMutex) = nullptr;  // the session that carries the link
    std::size_t FRequests GUARDED_BY(FMutex) = 0;     // key requests under way
    bool FEnding GUARDED_BY(FMutex) = false;
    std::atomic<bool> FStopping{false};  // FEnding, for the requests' threads
};
