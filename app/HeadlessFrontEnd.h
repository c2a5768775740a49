#pragma once
// The front end of a service or a server without a display: the listener of the kind that InterfaceKind
// names runs until SIGINT, SIGTERM or SIGHUP; its start line and then the status report go to standard
// output. Run on the main thread, after Os::BlockStopSignals (base/Os.h).

#include "host/FrontEnd.h"
#include "host/StatusSink.h"

class THeadlessFrontEnd : public TFrontEnd, public TStatusSink {
public:
    // Serves until SIGINT, SIGTERM or SIGHUP. Throws, after logging it, when the listener cannot start; when
    // it cannot stop within its limit, the program ends (EndIfWorkRemains).
    void Run() override;
    void AppendStatusLine(const std::string& Line) override;
};
