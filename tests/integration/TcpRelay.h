#pragma once
// A TCP relay on loopback between clients and a target port, as a machine in the middle of the network
// would stand: it can hold what the clients send and deliver it later, and send new connections to
// another target. Thread-safe. POSIX.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A socket listening on a loopback port of the system's choice (Port), with a queue of Backlog, which the
// test serves or not. Throws std::runtime_error when it cannot listen.
int ListenOnLoopback(int& Port, int Backlog = 16);

class TTcpRelay {
public:
    // Listens on a port of the system's choice on 127.0.0.1. New connections go to the target; without
    // one they are closed at once.
    TTcpRelay();
    ~TTcpRelay();
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    int Port() const { return FPort; }
    // Where new connections go (0: nowhere).
    void SetTarget(int Port);
    // What the clients of the connections open now send is kept from now on, not forwarded; a client that
    // closes meanwhile leaves its side to the target open. New connections are not held.
    void Hold();
    // Delivers what was held, and goes on forwarding; a connection whose client has gone is closed after.
    void Release();
    // The bytes held so far.
    std::size_t Held() const;

private:
    struct TConnection;
    void Accept();
    static void Serve(std::shared_ptr<TConnection> Connection);

    int FListener = -1;
    int FPort = 0;
    std::atomic<int> FTarget{0};
    std::atomic<bool> FStopping{false};
    mutable std::mutex FMutex;
    std::vector<std::shared_ptr<TConnection>> FConnections;  // guarded by FMutex
    std::vector<std::thread> FThreads;                       // guarded by FMutex
    std::thread FAcceptor;
};
