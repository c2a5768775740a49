#pragma once
// The other way round from a listener: a connection this side opens to a peer that listens, and keeps. It
// connects to HOST:PORT, serves the connection exactly as a listener serves one it accepted (a framer of its
// own, the request handler's session, the same read cap and time limits, one of the MaxConnections of the
// registry it shares with the listeners), and once the connection has ended, connects again after a pause
// that doubles from FirstRetry up to LastRetry (and starts again from FirstRetry after a connection that
// lasted LastRetry). Each try, the lookup of a name aside, has a time limit; failures are logged, at most
// once a minute while they repeat. Created, started, stopped and destroyed on the main thread; State from
// any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/ConnectionRegistry.h"
#include "host/Listener.h"

struct TConnectorSettings {
    std::string Name;  // the peer as the log names it: "PMS"
    std::string Host;  // a name or an IPv4 or IPv6 address
    std::uint16_t Port = 0;
    // How the connection is served, as a listener serves its own: framer, handler, write, request and stop
    // limits (the port, start line and allowed peers are not used), and the registry's limits when it is
    // given none.
    TListenerSettings Connection;
    std::chrono::milliseconds ConnectTimeout{10000};
    std::chrono::milliseconds FirstRetry{1000};
    std::chrono::milliseconds LastRetry{30000};
    // Told each line the connector logs, on its thread: for the console.
    std::function<void(const std::string& Line)> Console;
};

class TConnector {
public:
    // Registry is the one the process's listeners share; without one the connector takes the shared one
    // (SharedConnectionRegistry) with the limits of its settings.
    explicit TConnector(TConnectorSettings Settings, std::shared_ptr<TConnectionRegistry> Registry = nullptr);
    ~TConnector();  // stops one that runs, swallowing its error
    TConnector(const TConnector&) = delete;
    TConnector& operator=(const TConnector&) = delete;

    // Starts connecting, on a thread of its own. One that runs already is left as it is.
    void Start();
    // Stops connecting and shuts the connection down (a message under way is finished and answered
    // first, as at a listener's stop); waits up to the stop limit for it and for the connecting thread.
    // Throws std::runtime_error when either is still running then; it is left to end on its own.
    void Stop();

    // "HOST:PORT" (an IPv6 address in brackets).
    std::string Address() const;

    struct TState {
        bool Connected = false;
        std::string Trouble;  // why the last try failed, and when the next comes; empty while connected
    };
    TState State() const;

private:
    struct TShared;
    std::shared_ptr<TShared> FShared;
};
