#pragma once
// A listener: a port, a framer and a request handler. It accepts on its port (TAcceptor), serves each
// connection on a connection thread of the connection registry it shares with the process's other
// listeners (at most MaxConnections connections for all of them together), and cuts each connection's
// bytes into messages with a framer of its own, which the handler's session of that connection answers.
// Created, started, stopped and destroyed on the main thread; the memo is only written from those calls.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/ConnectionRegistry.h"
#include "host/InterfaceKind.h"
#include "host/RequestHandler.h"
#include "host/StatusSink.h"
#include "wire/Framer.h"

struct TListenerSettings {
    std::int32_t Port = 0;  // 0: a port the system picks (Address() says which)
    std::string StartLine;
    std::function<std::unique_ptr<TFramer>()> MakeFramer;  // a fresh framer for each connection
    std::shared_ptr<TRequestHandler> Handler;
    std::chrono::milliseconds WriteTimeout{10000};    // for a peer that does not read its answer
    std::chrono::milliseconds RequestTimeout{30000};  // for the rest of a request once it has begun
    std::chrono::milliseconds StopWait{5000};         // for the connections at a stop
    // A PMS whose stream ends within this time after its request has only half-closed and still waits
    // for the answer; one whose stream ends later while the request waits for a device has gone, and its
    // request is not executed.
    std::chrono::milliseconds HalfCloseGrace{500};
    std::string AllowedClients;  // empty: every peer
    // The limits of the registry the listener makes when it is given none.
    std::size_t MaxConnections = 256;
    std::chrono::milliseconds ThreadLinger{10000};  // a connection thread's wait for the next connection
    // Given no registry, it takes the process's shared one (SharedConnectionRegistry) rather than its own:
    // the program's listeners, whose connections MaxConnections counts together.
    bool ShareRegistry = false;
};

// The listener of Kind: its port (the command line's, when it names one), start line and message handlers,
// the NUL framing, and the settings of SysOption ([SysOption] MaxConnections, RequestTimeoutSeconds;
// [Security] AllowedClients).
TListenerSettings ListenerSettingsFor(const TInterfaceKind& Kind);

class TListener {
public:
    // Registry is the one the process's listeners share; without one the listener makes its own from
    // the settings' limits.
    TListener(TStatusSink& Memo, TListenerSettings Settings,
              std::shared_ptr<TConnectionRegistry> Registry = nullptr);
    ~TListener();  // stops a running listener, swallowing its error

    // Appends the start line, then binds the port on all local IPv4 addresses and starts accepting, with
    // a listen queue as long as the connection limit (within the system's maximum, and no shorter than
    // 15). Peers outside AllowedClients are closed at once and logged once a minute per address, and at
    // most a few lines a minute in all. When the port cannot be bound or the list is malformed, the
    // reason is appended to the memo and logged, then thrown as std::runtime_error; the listener can then
    // be started again. A listener that serves already is left as it is.
    void StartServer();
    // Stops accepting and closes the connections that wait for a request. Requests already being handled
    // finish and answer; those that have not reached their device yet give up without touching it. Waits
    // up to StopWait for every connection, then appends the stop line. Throws std::runtime_error when
    // some are still open; they are left to finish on their own.
    void StopServer();

    // "0.0.0.0:8886" once started: the port listened on (the system's choice for port 0).
    std::string Address() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
