#pragma once
// A listener's protocol: what is done with the messages that a connection's framer hands out. A listener
// is made from a port, a framer and a request handler (host/Listener.h); the transport (accepting,
// limits, time limits, eviction) is the listener's and the same for every protocol.

#include <chrono>
#include <memory>
#include <string>

#include "host/MessageHandler.h"
#include "host/StatusSink.h"

// The connection a protocol serves, as its session sees it.
class TServedConnection : public TConnection {
public:
    // Write (TConnection) may also come from another thread while the connection's session lives, for
    // a message the server sends on its own; writes never interleave. The connection is closed only
    // after its session has gone.

    // The peer's address, for the log.
    virtual const std::string& Peer() const = 0;
    // True once the listener stops.
    virtual bool Stopping() const = 0;
    // Ends both directions of the connection, from any thread while its session lives: the connection's
    // thread then ends it, as when the peer closes.
    virtual void Shutdown() = 0;
};

// One connection's part of a protocol: made when the connection is served, freed before it closes.
// Called on the connection's thread only.
class TProtocolSession {
public:
    using TClock = std::chrono::steady_clock;

    virtual ~TProtocolSession() = default;
    // A whole message, its framing taken off. True when the connection waits for the next message, false
    // when it is to close. What it throws closes the connection without a word: a session says itself
    // what went wrong.
    virtual bool Message(const std::string& Message) = 0;
    // While nothing comes: when the session wants to speak on its own (an alive check), or
    // TClock::time_point::max(). Asked before each wait for the peer.
    virtual TClock::time_point WakeAt() const { return TClock::time_point::max(); }
    // That moment has come. True when the connection goes on.
    virtual bool Wake() { return true; }
};

// Shared by the connections of a listener, on their threads: thread-safe.
class TRequestHandler {
public:
    virtual ~TRequestHandler() = default;
    // The session of a connection that has just been accepted, on the connection's thread; it may write
    // at once (a protocol whose server speaks first). Memo is the listener's status sink, which handlers
    // keep and never write.
    virtual std::unique_ptr<TProtocolSession> Open(TServedConnection& Connection, TStatusSink& Memo) = 0;
};
