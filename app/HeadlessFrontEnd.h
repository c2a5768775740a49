#pragma once
// The front end of a service or a server without a display: the listener of the kind that InterfaceKind
// names runs until SIGINT, SIGTERM or SIGHUP; its start line and then the status report go to standard
// output. Run on the main thread, after Os::BlockStopSignals (base/Os.h).

#include <functional>
#include <utility>

#include "host/FrontEnd.h"
#include "host/StatusSink.h"

class THeadlessFrontEnd : public TFrontEnd, public TStatusSink {
public:
    THeadlessFrontEnd() = default;
    // A service's: Started is called once the listener serves, and the address it listens on goes to the
    // log too, since a service has no console.
    explicit THeadlessFrontEnd(std::function<void()> Started) : FStarted(std::move(Started)) {}

    // Serves until SIGINT, SIGTERM or SIGHUP. Throws, after logging it, when the listener cannot start; when
    // it cannot stop within its limit, the program ends (EndIfWorkRemains).
    void Run() override;
    void AppendStatusLine(const std::string& Line) override;

private:
    const std::function<void()> FStarted;
};
