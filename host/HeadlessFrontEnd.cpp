#include "host/HeadlessFrontEnd.h"

#include <signal.h>

#include <iostream>

#include "host/DateTime.h"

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
    sigset_t set = StopSignals();
    int signal = 0;
    sigwait(&set, &signal);
}

void THeadlessFrontEnd::AppendStatusLine(const std::string& Line) {
    std::cout << Line << std::endl;
}
