#include "host/HeadlessFrontEnd.h"

#include <signal.h>

#include <exception>
#include <iostream>

#include "host/DateTime.h"
#include "host/Globals.h"
#include "host/ListenerUnit.h"

namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void THeadlessFrontEnd::BlockStopSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void THeadlessFrontEnd::Run() {
    SetProcessDateTimeFormats();
    TListener listener(*this);
    // Without a listener nothing can be served: the error is logged and passed on, so that main reports
    // it on standard error and ends with exit code 1 for the service manager to see.
    try {
        listener.StartServer();
        sigset_t set = StopSignals();
        int signal = 0;
        sigwait(&set, &signal);
        listener.StopServer();
    } catch (const std::exception& e) {
        WriteLog(e.what());
        throw;
    }
}

void THeadlessFrontEnd::AppendStatusLine(const std::string& Line) {
    std::cout << Line << std::endl;
}
