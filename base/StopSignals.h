#pragma once
// SIGINT, SIGTERM and SIGHUP stop the program the same way: the listener stops and the requests under way
// finish, so no signal ends the process in the middle of a card write. SIGHUP is among them because a
// program started from a terminal that goes away must not be killed by it mid-write.

#include <signal.h>

sigset_t StopSignals();

// Blocks the stop signals in the calling thread, so every thread started afterwards inherits the mask and
// only a thread that waits for them (sigwait) receives them. Call first thing in main.
void BlockStopSignals();
