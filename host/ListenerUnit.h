#pragma once
// The TCP listener of the active interface kind: one thread per connection, NUL-framed requests,
// dispatch to a fresh handler of InterfaceKind. Created, started, stopped and destroyed on the main
// thread; the memo is only written from those calls.

#include <memory>

#include "host/StatusSink.h"

class TListener {
public:
    explicit TListener(TStatusSink& Memo);
    ~TListener();  // stops a running listener, swallowing its error

    // Appends the kind's start line, then binds the kind's port on all local IPv4 addresses and starts
    // accepting. Peers outside [Security] AllowedClients of Option.ini (read here, once; empty lets every
    // peer in) are closed at once and logged. Throws std::runtime_error with a clear message when the
    // port cannot be bound or that list cannot be read.
    void StartServer();
    // Stops accepting, closes every open connection (idle kept ones too), waits up to 5000 ms for their
    // threads and appends the stop line. Throws std::runtime_error when threads are still running.
    void StopServer();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
