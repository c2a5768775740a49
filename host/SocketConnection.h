#pragma once
// One accepted TCP connection of a listener, served on a connection thread: its messages read through a
// framer of its own within the listener's time limits and handed to its protocol's session, its writes
// bounded by the write limit; and, for the request it serves, whether its peer is still there. Only the
// listener's own sources include this header (it brings Asio).

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/RateLimitedLine.h"
#include "base/ThreadRules.h"
#include "host/ConnectionRegistry.h"
#include "host/Listener.h"
#include "host/RequestContext.h"
#include "host/RequestHandler.h"
#include "host/StatusSink.h"
#include "wire/Framer.h"

// What a listener gives each of its connections. Shared by the listener and the threads of its
// connections, which may outlive it; fixed once made, but for Stopping and the lines' counts.
struct TListenerTerms {
    TListenerTerms(TListenerSettings Settings, TStatusSink& Memo)
        : Settings(std::move(Settings)), Memo(Memo) {}

    const TListenerSettings Settings;
    TStatusSink& Memo;  // kept by the handlers, never written by them
    std::atomic<bool> Stopping{false};
    // Lines about connections that ended without an answer, one kind of end each, once a minute.
    TRateLimitedLine CutOff, TooLong, TimedOut, Failed;
};

class TSocketConnection final : public TServedConnection, public TRequestContext {
public:
    using TClock = std::chrono::steady_clock;

    // Peer is the peer's address, for the log and for the registry's count per address. Io is the
    // socket's context, kept as long as the socket.
    TSocketConnection(std::shared_ptr<asio::io_context> Io, asio::ip::tcp::socket Socket, std::string Peer,
                      std::shared_ptr<TListenerTerms> Terms, std::shared_ptr<TConnectionRegistry> Registry);
    ~TSocketConnection() override;

    // On the connection's thread: serves the connection to its end, then closes it. An end without an
    // answer to what was sent leaves its reason in the log; those a peer can repeat at will once per burst.
    void Serve();

    // Any thread, under the registry's lock while the connection is open (or while its session lives):
    // ends both directions of the socket, so that a wait or read of the connection's thread ends.
    void Shutdown() override;
    // The connection's thread, under the registry's lock: closes the socket.
    void Close();

    const TListenerTerms& Terms() const { return *FTerms; }
    const std::string& Peer() const override { return FPeer; }
    bool Stopping() const override { return FTerms->Stopping.load(); }
    // All bytes, or std::runtime_error: the peer must take them within the write limit.
    void Write(std::string_view Bytes) override;

    bool PeerGone() const override;
    std::shared_ptr<TDeviceTurnClaim> DeviceTurns() const override { return FTurns; }

    TConnectionRegistry::TSlot Slot;  // the registry's, under its lock

private:
    // The next message, or nothing when the session's wake ends the connection. Throws EReadEnded.
    std::optional<std::string> ReadMessage();
    // Takes in what has come, without waiting; notes the end of the stream or a failure.
    void TakeIn() const;
    void Send(std::string_view Bytes);

    const std::string FPeer;
    const std::shared_ptr<TListenerTerms> FTerms;
    const std::shared_ptr<TConnectionRegistry> FRegistry;
    const std::shared_ptr<TDeviceTurnClaim> FTurns = std::make_shared<TDeviceTurnClaim>();
    std::shared_ptr<asio::io_context> FIo;  // the socket's context outlives the listener
    // The connection's thread's own, but for sends and the shutdown (host/RequestHandler.h); mutable
    // for the look that PeerGone takes.
    mutable asio::ip::tcp::socket FSocket;
    const asio::ip::tcp::socket::native_handle_type FHandle;
    std::unique_ptr<TFramer> FFramer;
    std::unique_ptr<TProtocolSession> FSession;
    TMutex FWriteMutex;                                // one write at a time
    TClock::time_point FMessageEnd{};                  // when the message under way had come whole
    mutable std::optional<TClock::time_point> FEnded;  // when the end of the peer's stream was first seen
    mutable std::string FFailure;                      // why the connection failed, once it has
};
