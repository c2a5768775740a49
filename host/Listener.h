#pragma once
// The TCP listener of an interface kind: one thread per connection, at most MaxConnections at once (at
// the limit the connection idle the longest makes room for a new one), NUL-framed requests, each handed to
// a fresh handler of the kind. A thread whose connection has ended waits a while for the next one, so
// that a PMS that opens a connection per request does not pay for a new thread each time. Created,
// started, stopped and destroyed on the main thread; the memo is only written from those calls.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/InterfaceKind.h"
#include "host/MessageHandler.h"
#include "host/StatusSink.h"

struct TListenerSettings {
    std::int32_t Port = 0;
    std::string StartLine;
    std::function<std::unique_ptr<TMessageHandler>(TStatusSink*)> CreateHandler;
    bool KeepsConnections = false;  // a connection stays open while KeepConnection is on
    std::size_t MaxConnections = 256;
    std::chrono::milliseconds WriteTimeout{10000};    // for a peer that does not read its answer
    std::chrono::milliseconds RequestTimeout{30000};  // for the rest of a request once it has begun
    std::chrono::milliseconds StopWait{5000};         // for the connection threads at a stop
    std::chrono::milliseconds ThreadLinger{10000};    // a connection thread's wait for the next connection
    std::string AllowedClients;                       // empty: every peer
};

// The listener of Kind with the settings of SysOption ([SysOption] MaxConnections,
// RequestTimeoutSeconds) and Option.ini ([Security] AllowedClients).
TListenerSettings ListenerSettingsFor(const TInterfaceKind& Kind);

class TListener {
public:
    TListener(TStatusSink& Memo, TListenerSettings Settings);
    ~TListener();  // stops a running listener, swallowing its error

    // Appends the start line, then binds the port on all local IPv4 addresses and starts accepting.
    // Peers outside AllowedClients are closed at once and logged once a minute per address, and at most
    // a few lines a minute in all. When the port cannot be bound or the list is malformed, the reason is
    // appended to the memo and logged, then thrown as std::runtime_error.
    void StartServer();
    // Stops accepting and closes the connections that wait for a request. Requests already being handled
    // finish and answer; those that have not reached their device yet give up without touching it. Waits
    // up to StopWait for every connection's thread, then appends the stop line. Throws std::runtime_error
    // when threads are still running; they are left to finish on their own.
    void StopServer();

    // "0.0.0.0:8886" once started: the port listened on (the system's choice for port 0).
    std::string Address() const;

private:
    struct TImpl;
    std::shared_ptr<TImpl> FImpl;
};
