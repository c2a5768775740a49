// The socket waits on POSIX: poll(2), and shutdown(2) on the descriptor alone.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/SocketWait.h"

namespace Os {

TSocketWait WaitSocket(TSocketHandle Socket, bool Write, std::chrono::milliseconds Timeout) {
    using TClock = std::chrono::steady_clock;
    const bool limited = Timeout.count() >= 0;
    const auto deadline = TClock::now() + (limited ? Timeout : std::chrono::milliseconds(0));
    for (;;) {
        int wait = -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd entry{static_cast<int>(Socket), static_cast<short>(Write ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready > 0) return (entry.revents & POLLNVAL) != 0 ? TSocketWait::Failed : TSocketWait::Ready;
        if (ready == 0) return TSocketWait::TimedOut;
        if (errno != EINTR) return TSocketWait::Failed;
    }
}

void ShutdownSocket(TSocketHandle Socket) {
    ::shutdown(static_cast<int>(Socket), SHUT_RDWR);
}

}  // namespace Os
