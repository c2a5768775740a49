#pragma once
// The encoder host's server: the six calls of an encoder library served over the encoder link
// (link/LinkSession.h, link/LinkCalls.h) to key holders.
//
// One thread (Run's) does all network work; the library's calls run one at a time on the encoder's own
// thread (base/TimedWorker.h), in the order their requests arrived, so calls of two clients never
// interleave and a slow or stalled client never holds the encoder.
//
// The host owns the library's one port. The first OpenPort that succeeds opens it for its connection; a
// later one with the same port and path joins it (answered 0, the library not called), one with other
// arguments while others hold the port is refused with IcdllCodes::PortHeldByOthers. A ClosePort closes
// the port only when no other connection holds it; card operations of a connection that does not hold a
// port that others hold are not executed. A connection that goes leaves the port as it is.
//
// A call runs at most once and never after the moment its client gave it to start by (measured on the
// session's clock): one that arrives or gets its turn later, that comes after a later call of the same
// client, or whose connection has closed, is answered as not executed, with a log line. The outcome of
// each client's recent calls is kept for the run, so that a client whose answer was lost can ask for it.
//
// A connection that has not proved the key within the meeting limit, sends what is not a message of the
// link, or does not take its answer within the write limit is closed with a log line (the lines about bad
// peers at most once per address and kind a minute, and a few a minute in all). At the connection limit a new
// connection makes room by closing the oldest that has not proved the key, or else the one idle longest; one
// with a call under way is never closed to make room.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "icdll/IcdllLibrary.h"
#include "link/EncoderKey.h"

struct THostLimits {
    std::size_t MaxConnections = 16;
    std::chrono::milliseconds Meeting{5000};   // from connecting to the client's proof
    std::chrono::milliseconds Message{5000};   // from a message's first bytes to its last
    std::chrono::milliseconds Write{5000};     // for the client to take an answer
    std::chrono::milliseconds StopWait{5000};  // for a call under way at a stop to finish and be answered
};

class THostServer {
public:
    // Log: told every line for the host's log, from the server's threads.
    THostServer(TIcdllFunctions Library, const TEncoderKey& Key, THostLimits Limits,
                std::function<void(const std::string&)> Log);
    // Stops when Run has not, and waits for the call under way (at most StopWait).
    ~THostServer();
    THostServer(const THostServer&) = delete;
    THostServer& operator=(const THostServer&) = delete;

    // Binds Port on every address (0: one the system chooses). Throws std::system_error.
    void Listen(std::uint16_t Port);
    std::uint16_t Port() const;

    // Serves until Stop; then the call under way is finished and answered (within StopWait) and every
    // connection closed. One thread.
    void Run();
    // From any thread, at any time (also before Run).
    void Stop();

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
