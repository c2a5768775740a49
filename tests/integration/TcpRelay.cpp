#include "tests/integration/TcpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

// How often the relay's threads look whether to stop, hold or deliver.
constexpr int PollMs = 20;

int Connect(int Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool SendAll(int Fd, const char* Bytes, std::size_t Size) {
    while (Size > 0) {
        const ssize_t sent = ::send(Fd, Bytes, Size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        Bytes += sent;
        Size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

struct TTcpRelay::TConnection {
    int Client = -1;
    int Target = -1;
    const std::atomic<bool>* Stopping = nullptr;
    std::mutex Mutex;
    bool Holding = false;  // guarded by Mutex
    std::string Held;      // guarded by Mutex

    ~TConnection() {
        if (Client >= 0) ::close(Client);
        if (Target >= 0) ::close(Target);
    }
};

int ListenOnLoopback(int& Port, int Backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, Backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    Port = ntohs(address.sin_port);
    return fd;
}

TTcpRelay::TTcpRelay() {
    FListener = ListenOnLoopback(FPort, 64);
    FAcceptor = std::thread([this] { Accept(); });
}

TTcpRelay::~TTcpRelay() {
    FStopping = true;
    FAcceptor.join();
    ::close(FListener);
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(FMutex);
        threads.swap(FThreads);
    }
    for (std::thread& thread : threads) thread.join();
}

void TTcpRelay::SetTarget(int Port) {
    FTarget = Port;
}

void TTcpRelay::Hold() {
    const std::lock_guard lock(FMutex);
    for (const auto& connection : FConnections) {
        const std::lock_guard held(connection->Mutex);
        connection->Holding = true;
    }
}

void TTcpRelay::Release() {
    const std::lock_guard lock(FMutex);
    for (const auto& connection : FConnections) {
        const std::lock_guard held(connection->Mutex);
        connection->Holding = false;
    }
}

std::size_t TTcpRelay::Held() const {
    const std::lock_guard lock(FMutex);
    std::size_t bytes = 0;
    for (const auto& connection : FConnections) {
        const std::lock_guard held(connection->Mutex);
        bytes += connection->Held.size();
    }
    return bytes;
}

void TTcpRelay::Accept() {
    while (!FStopping) {
        pollfd waiting{FListener, POLLIN, 0};
        if (::poll(&waiting, 1, PollMs) <= 0) continue;
        const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        auto connection = std::make_shared<TConnection>();
        connection->Client = client;
        connection->Stopping = &FStopping;
        const int target = FTarget;
        connection->Target = target > 0 ? Connect(target) : -1;
        if (connection->Target < 0) continue;  // closed with the connection
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::lock_guard lock(FMutex);
        FConnections.push_back(connection);
        FThreads.emplace_back([connection] { Serve(connection); });
    }
}

// Both ways until the target closes, or the client has closed and nothing is held any more; then both
// ends hear that it is over.
void TTcpRelay::Serve(std::shared_ptr<TConnection> Connection) {
    struct TEnd {
        TConnection& Connection;
        ~TEnd() {
            ::shutdown(Connection.Client, SHUT_RDWR);
            ::shutdown(Connection.Target, SHUT_RDWR);
        }
    } end{*Connection};
    bool clientGone = false;
    bool ended = false;  // the target has heard that nothing more comes
    char buffer[4096];
    while (!*Connection->Stopping) {
        {
            std::unique_lock lock(Connection->Mutex);
            if (!Connection->Holding && !Connection->Held.empty()) {
                const std::string held = std::move(Connection->Held);
                Connection->Held.clear();
                lock.unlock();
                if (!SendAll(Connection->Target, held.data(), held.size())) return;
                lock.lock();
            }
            if (clientGone && !ended && !Connection->Holding && Connection->Held.empty()) {
                // The target reads what was delivered before it hears the end.
                ::shutdown(Connection->Target, SHUT_WR);
                ended = true;
            }
        }
        pollfd waiting[2] = {{clientGone ? -1 : Connection->Client, POLLIN, 0},
                             {Connection->Target, POLLIN, 0}};
        if (::poll(waiting, 2, PollMs) <= 0) continue;
        if (waiting[1].revents != 0) {
            const ssize_t got = ::recv(Connection->Target, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            SendAll(Connection->Client, buffer, static_cast<std::size_t>(got));  // a client gone takes none
        }
        if (waiting[0].revents != 0) {
            const ssize_t got = ::recv(Connection->Client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                clientGone = true;
                continue;
            }
            std::unique_lock lock(Connection->Mutex);
            if (Connection->Holding) {
                Connection->Held.append(buffer, static_cast<std::size_t>(got));
            } else {
                lock.unlock();
                if (!SendAll(Connection->Target, buffer, static_cast<std::size_t>(got))) return;
            }
        }
    }
}
