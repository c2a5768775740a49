#include "base/ThreadRules.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Set by the static initialisers, which run on the main thread before main.
const std::thread::id MainThread = std::this_thread::get_id();

thread_local bool StandIn = false;

}  // namespace

bool OnMainThread() {
    return StandIn || std::this_thread::get_id() == MainThread;
}

TMainThreadStandIn::TMainThreadStandIn() : FOuter(StandIn) {
    StandIn = true;
}

TMainThreadStandIn::~TMainThreadStandIn() {
    StandIn = FOuter;
}

void CheckMainThread(const char* File, int Line, const char* Function) {
    if (OnMainThread()) return;
    std::fprintf(stderr, "%s:%d: %s: may be called on the main thread only\n", File, Line, Function);
    std::abort();
}
