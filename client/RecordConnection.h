#pragma once
// The PMS side's TCP connection of a lock-record link: made to keybridge, or taken from keybridge on a
// port this side listens on; raw bytes both ways, every wait bounded by a deadline. Not thread-safe: one
// connection, and its io_context, per thread.

// Standard headers before asio (see client/PmsConnection.h).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "client/PmsConnection.h"

class TRecordConnection {
public:
    using TClock = std::chrono::steady_clock;

    // Connects to Endpoint by Deadline. Throws EPmsError.
    static TRecordConnection Connect(asio::io_context& Context, const asio::ip::tcp::endpoint& Endpoint,
                                     TClock::time_point Deadline);
    // Listens on Endpoint (port 0: a free one), tells Listening the address it listens on, and takes the
    // first connection that comes by Deadline. Throws EPmsError.
    static TRecordConnection Accept(asio::io_context& Context, const asio::ip::tcp::endpoint& Endpoint,
                                    TClock::time_point Deadline,
                                    const std::function<void(const asio::ip::tcp::endpoint&)>& Listening);

    // Writes all of Bytes by Deadline. Throws EPmsError.
    void Send(std::string_view Bytes, TClock::time_point Deadline);
    // The bytes that have come by Deadline; empty when none came. Throws ENoAnswer when the peer has closed,
    // EPmsError on another failure.
    std::string Receive(TClock::time_point Deadline);

    // "127.0.0.1:8887"
    std::string Peer() const;

private:
    TRecordConnection(asio::io_context& Context, asio::ip::tcp::socket Socket, asio::ip::tcp::endpoint Peer);
    asio::io_context& FContext;
    asio::ip::tcp::socket FSocket;
    asio::ip::tcp::endpoint FPeer;
};
