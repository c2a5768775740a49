#pragma once
// A wait with a deadline for a lock that the system can only wait for without one (flock(2) on POSIX,
// LockFileEx on Windows). The blocking call runs on a thread of its own, which the system wakes the moment
// the holder lets go, and the caller waits for that thread until the deadline. A polling loop would not
// do: it loses the lock again and again to a holder that takes it back at once.

#include <chrono>
#include <functional>
#include <optional>
#include <system_error>

// Runs Take, which blocks until it holds the lock (or fails), on a thread of its own and waits for it until
// Deadline at the latest. Take's result when it returned by then. Nothing when the deadline came first:
// the thread is left to itself and calls GiveBack as soon as Take returns, whatever it returned (to let go
// of the lock it may have got and of what only it still holds, such as the file). Throws std::system_error
// when no thread can be started. Any thread.
std::optional<std::error_code> WaitForLock(std::function<std::error_code()> Take,
                                           std::function<void()> GiveBack,
                                           std::chrono::steady_clock::time_point Deadline);
