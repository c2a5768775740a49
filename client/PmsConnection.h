#pragma once
// The PMS side of the wire: one TCP connection to keybridge that sends NUL-framed documents and receives
// the answers, each step bounded by a timeout. Not thread-safe: one connection, and its io_context, per
// thread; several connections may share one io_context on that thread.

// Standard headers before asio: asio picks its allocator by the standard library's macros, and every file
// of a program must pick the same one.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "wire/MessageFramer.h"

// A connection that failed, timed out, or was closed by the server; the message says which, and where.
class EPmsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server closed the connection before a whole answer came.
class ENoAnswer : public EPmsError {
public:
    using EPmsError::EPmsError;
};

// Host is an IPv4 or IPv6 address or a name. Throws EPmsError when it cannot be resolved.
asio::ip::tcp::endpoint ResolvePmsEndpoint(asio::io_context& Context, const std::string& Host,
                                           std::uint16_t Port);

class TPmsConnection {
public:
    using TTimeout = std::chrono::steady_clock::duration;

    // Connects; throws EPmsError when that fails or takes longer than Timeout. The connection closes when
    // the object goes.
    TPmsConnection(asio::io_context& Context, const asio::ip::tcp::endpoint& Endpoint, TTimeout Timeout);

    // Writes Document followed by its NUL, in one piece.
    void Send(std::string_view Document);
    // The next answer without its NUL. Throws ENoAnswer when the server closes first, EPmsError on a
    // timeout or another failure.
    std::string Receive();

private:
    // Runs the context until the started operation has finished; cancels it after the timeout.
    void RunUntilDone(const bool& Done);
    std::string Where() const;

    asio::io_context& FContext;
    asio::ip::tcp::socket FSocket;
    asio::ip::tcp::endpoint FEndpoint;
    TTimeout FTimeout;
    TMessageFramer FFramer;
};
