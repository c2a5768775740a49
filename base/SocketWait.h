#pragma once
// What a thread that owns a connected socket needs beyond a socket library's own calls: a wait with a
// limit for it to become readable or writable, and a shutdown that another thread may call while the
// owner waits on the socket or reads from it. SocketWaitPosix.cpp and SocketWaitWindows.cpp are the
// only files with the system's calls for these jobs.

#include <chrono>
#include <cstdint>

namespace Os {

// A socket's native handle (a file descriptor, or a Windows SOCKET).
using TSocketHandle = std::uintptr_t;

enum class TSocketWait {
    Ready,     // the wait is over: data, the end of the stream or an error is there (or room to write)
    TimedOut,  // nothing within the limit
    Failed,    // the wait itself failed (an invalid handle)
};

// Waits at most Timeout (a negative one: without a limit) until Socket can be read without blocking, or
// written when Write is set. An interrupted wait goes on for the rest of its time.
TSocketWait WaitSocket(TSocketHandle Socket, bool Write, std::chrono::milliseconds Timeout);

// Ends both directions of Socket: a read under way or to come returns the end of the stream, and the peer
// sees its end. Any thread; the socket stays open (its owner closes it). Failures are ignored: a socket
// already shut down or reset has nothing left to end.
void ShutdownSocket(TSocketHandle Socket);

}  // namespace Os
