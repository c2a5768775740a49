#pragma once
// The encoder library's six calls sent to an encoder host over the encoder link (link/LinkSession.h).
//
// Each call is sent once: the link is made (or made again, after a lost one) before the request goes out,
// and a request once sent is never sent again, whatever becomes of its answer. A port that this client
// opened is opened again on a host that has started again since (its library knows nothing of it). A call
// that cannot be made or answered within the limit, from its start to its answer (connecting included), fails
// with the serial communication error's code. Thread-safe: calls from several threads run one after another.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ThreadRules.h"
#include "icdll/IcdllLibrary.h"
#include "link/EncoderKey.h"
#include "link/LinkCalls.h"

constexpr std::uint16_t DefaultEncoderHostPort = 8890;

struct TEncoderHostAddress {
    std::string Host;
    std::uint16_t Port = DefaultEncoderHostPort;

    // "HOST:PORT" (an IPv6 address in brackets).
    std::string Text() const;
};

// "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT"; nothing when Text is none of these (or the port is not
// 1 to 65535).
std::optional<TEncoderHostAddress> ParseEncoderHost(const std::string& Text);

class TRemoteEncoder {
public:
    // Trouble: told once for each failed call, with a line for a person (never the key); from the calling
    // thread.
    TRemoteEncoder(TEncoderHostAddress Address, const TEncoderKey& Key, std::chrono::milliseconds Limit,
                   std::function<void(const std::string&)> Trouble = {});
    ~TRemoteEncoder();
    TRemoteEncoder(const TRemoteEncoder&) = delete;
    TRemoteEncoder& operator=(const TRemoteEncoder&) = delete;

    // The answer; nothing when the link failed (Trouble has been told why).
    std::optional<Link::TCallAnswer> Call(const Link::TCallRequest& Request);

    const TEncoderHostAddress& Address() const { return FAddress; }
    // Why the last call failed; empty after one that was answered.
    std::string LastTrouble() const;

private:
    struct TLink;
    // The port the client opened, and on which run of the host.
    struct TOpened {
        Link::TCallRequest Request;
        std::string Run;
    };
    // Sends Request and reads its answer on a link that has a session; nothing (and Why) when it fails.
    std::optional<Link::TCallAnswer> Exchange(TLink& Connection,
                                              std::chrono::steady_clock::time_point Deadline,
                                              const Link::TCallRequest& Request, std::string& Why)
        REQUIRES(FMutex);

    const TEncoderHostAddress FAddress;
    const TEncoderKey FKey;
    const std::chrono::milliseconds FLimit;
    const std::function<void(const std::string&)> FTrouble;
    mutable TMutex FMutex;  // one call at a time
    std::unique_ptr<TLink> FLink GUARDED_BY(FMutex);
    std::string FLastTrouble GUARDED_BY(FMutex);
    std::optional<TOpened> FOpened GUARDED_BY(FMutex);
};

// The six calls of the contract over Encoder: a failed link answers ICDLL_SERIAL_ERROR (OpenPort too) and
// leaves the caller's buffers as they were.
TIcdllFunctions RemoteIcdll(std::shared_ptr<TRemoteEncoder> Encoder);
