#pragma once
// A listening TCP port on all local IPv4 addresses and the thread that accepts on it: peers outside the
// allowed list are closed at once, and logged once a minute per address, with how often they came
// meanwhile, and at most a few lines a minute in all; every other connection is handed over. Only
// the listener's own sources include this header (it brings Asio).

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/RateLimitedLine.h"
#include "host/PeerFilter.h"

class TAcceptor {
public:
    // Called on the accept thread with each accepted connection, its context (which must outlive the
    // socket) and the peer's address.
    using THandOver = std::function<void(std::shared_ptr<asio::io_context> Io, asio::ip::tcp::socket Socket,
                                         std::string Peer)>;

    // Binds Port (0: one the system picks) with a listen queue of Backlog connections, and starts
    // accepting on a thread of its own. Throws std::runtime_error "无法在端口 N 上监听: …" when the port
    // cannot be had.
    TAcceptor(int Port, int Backlog, TPeerFilter Peers, THandOver HandOver);
    // Stops accepting and closes the port; connections handed over are not touched.
    ~TAcceptor();
    TAcceptor(const TAcceptor&) = delete;
    TAcceptor& operator=(const TAcceptor&) = delete;

    // The port bound.
    std::uint16_t Port() const { return FPort; }

private:
    void Accept();
    void Take(asio::ip::tcp::socket Socket);

    const std::shared_ptr<asio::io_context> FIo = std::make_shared<asio::io_context>();
    asio::ip::tcp::acceptor FAcceptor{*FIo};
    asio::steady_timer FRetry{*FIo};
    const TPeerFilter FPeers;
    const THandOver FHandOver;
    TRateLimitedLine FRefusals;
    std::uint16_t FPort = 0;
    std::thread FThread;
};
