// The socket waits on Windows (Vista and later): WSAPoll, and shutdown on the handle alone.

#include <winsock2.h>

#include <algorithm>

#include "base/SocketWait.h"

namespace Os {

TSocketWait WaitSocket(TSocketHandle Socket, bool Write, std::chrono::milliseconds Timeout) {
    using TClock = std::chrono::steady_clock;
    const bool limited = Timeout.count() >= 0;
    const auto deadline = TClock::now() + (limited ? Timeout : std::chrono::milliseconds(0));
    for (;;) {
        INT wait = -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
            wait = static_cast<INT>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        WSAPOLLFD entry{};
        entry.fd = static_cast<SOCKET>(Socket);
        entry.events = Write ? POLLWRNORM : POLLRDNORM;
        const int ready = ::WSAPoll(&entry, 1, wait);
        // A reset or a closed peer comes as POLLHUP or POLLERR without the asked-for event: the next
        // read or write says what happened.
        if (ready > 0) return (entry.revents & POLLNVAL) != 0 ? TSocketWait::Failed : TSocketWait::Ready;
        if (ready == 0) return TSocketWait::TimedOut;
        if (::WSAGetLastError() != WSAEINTR) return TSocketWait::Failed;
    }
}

void ShutdownSocket(TSocketHandle Socket) {
    ::shutdown(static_cast<SOCKET>(Socket), SD_BOTH);
}

}  // namespace Os
