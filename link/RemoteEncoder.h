#pragma once
// The encoder library's six calls sent to an encoder host over the encoder link (link/LinkSession.h).
//
// Each call is sent once: the link is made (or made again, after a lost one) before the request goes out,
// and a request once sent is never sent again, whatever becomes of its answer. Each carries the moment by
// which it may still start, the end of its limit: the host runs none later. A call whose answer is lost
// (the limit passed, the link broke) fails now; for a card write or erase, what became of it is asked of
// the host on a link of its own, at once and then every AskInterval until the host says (a host that has
// started again since cannot say). The host ties the port to the link: a port that this client opened,
// or tried to open when the host did not answer, is joined again on each new link before the next call.
// A call that cannot be made or answered within the limit, from its start to its answer (connecting
// included), fails with the serial communication error's code. Thread-safe: calls from several threads
// run one after another.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// What became of a call whose answer was lost, as the host says it later.
struct TLostOutcome {
    enum TKind { Executed, NotExecuted, Unknowable } Kind = Unknowable;
    Link::TCallAnswer Answer{};  // Executed: the call's answer
    std::string Why{};           // NotExecuted and Unknowable: why, for a person
};

// A call that was sent and whose answer did not come. Thread-safe; shared by the encoder and whoever
// waits for the outcome.
class TLostCall {
public:
    explicit TLostCall(Link::TCall Call) : Call(Call) {}
    const Link::TCall Call;

    // Then runs once the outcome is known: on the thread that learns it, or at once on this thread when
    // it is known already. It must be quick (the next question waits) and must not throw.
    void WhenKnown(std::function<void(const TLostOutcome&)> Then);
    // The encoder's: the outcome, once.
    void Settle(const TLostOutcome& Outcome);

private:
    TMutex FMutex;
    std::optional<TLostOutcome> FOutcome GUARDED_BY(FMutex);
    std::vector<std::function<void(const TLostOutcome&)>> FThen GUARDED_BY(FMutex);
};

class TRemoteEncoder {
public:
    struct TNotes {
        // A line for a person (never the key) for each failed call, and for each lost call's outcome once
        // it is known; from the calling thread, or the thread that asks about lost calls.
        std::function<void(const std::string&)> Trouble{};
        // A lost call whose outcome cannot be known, after Trouble has had its line (the same one).
        std::function<void(const std::string&)> Unknowable{};
        std::chrono::milliseconds AskInterval{500};
    };

    TRemoteEncoder(TEncoderHostAddress Address, const TEncoderKey& Key, std::chrono::milliseconds Limit,
                   std::function<void(const std::string&)> Trouble = {});
    TRemoteEncoder(TEncoderHostAddress Address, const TEncoderKey& Key, std::chrono::milliseconds Limit,
                   TNotes Notes);
    // Stops asking (at once) and settles the lost calls still unanswered as unknowable.
    ~TRemoteEncoder();
    TRemoteEncoder(const TRemoteEncoder&) = delete;
    TRemoteEncoder& operator=(const TRemoteEncoder&) = delete;

    // The answer; nothing when the call failed or was not executed (Trouble has been told why). Lost, when
    // given, is set to the lost call when the request went out and its answer did not come, and to null
    // otherwise.
    std::optional<Link::TCallAnswer> Call(const Link::TCallRequest& Request,
                                          std::shared_ptr<TLostCall>* Lost = nullptr);

    const TEncoderHostAddress& Address() const { return FAddress; }
    // Why the last call failed; empty after one that was answered.
    std::string LastTrouble() const;
    // Why the last OpenPort failed, as the host or its library says; empty after one that opened.
    std::string LastOpenProblem() const;
    // Whether the port is open on the link as it is now: opened (or joined again) and not closed since.
    bool PortOpen() const;

    struct TLink;

private:
    struct TPending {
        std::uint64_t Id;
        std::string Run;  // the host's run that the call went to
        std::shared_ptr<TLostCall> Lost;
    };
    // The port the client opened, and on which of its links.
    struct TOpened {
        Link::TCallRequest Request;
        std::uint64_t Meeting;
    };
    struct TExchanged;

    // Makes the link's session by Deadline; false, and Why, when it cannot.
    bool Meet(TLink& Connection, std::chrono::steady_clock::time_point Deadline, std::string& Why) const;
    // Sends Request as the call Id on a link that has a session and reads its answer.
    TExchanged Exchange(TLink& Connection, std::chrono::steady_clock::time_point Deadline,
                        const Link::TCallRequest& Request, std::uint64_t Id) const;
    // The asking thread's loop.
    void Ask();
    // One round of questions on Connection; the calls whose outcome it learned.
    std::vector<std::pair<TPending, TLostOutcome>> AskOnce(TLink& Connection,
                                                           const std::vector<TPending>& Pending) const;
    // Tells the notes about the outcome, then whoever waits for it.
    void Settle(const TPending& Pending, const TLostOutcome& Outcome) const;

    const TEncoderHostAddress FAddress;
    const TEncoderKey FKey;
    const std::chrono::milliseconds FLimit;
    const TNotes FNotes;
    const Link::TClientId FClient;
    const std::string FHost;  // "发卡器主机 ADDRESS", for the lines

    mutable TMutex FMutex;  // one call at a time
    std::unique_ptr<TLink> FLink GUARDED_BY(FMutex);
    std::uint64_t FNextId GUARDED_BY(FMutex) = 0;
    std::string FLastTrouble GUARDED_BY(FMutex);
    std::string FLastOpenProblem GUARDED_BY(FMutex);
    std::optional<TOpened> FOpened GUARDED_BY(FMutex);  // what it opened, or tried to without an answer
    bool FOpenAnswered GUARDED_BY(FMutex) = false;      // and the host said it is open

    // The lost calls, and the thread that asks about them (started with the first).
    TMutex FAskMutex;
    std::condition_variable_any FAskWake;
    std::vector<TPending> FPending GUARDED_BY(FAskMutex);
    bool FStopping GUARDED_BY(FAskMutex) = false;
    std::unique_ptr<TLink> FAskLink;  // the asking thread's, but for its cancellation
    std::thread FAsker GUARDED_BY(FAskMutex);
};

// The six calls of the contract over Encoder: a failed link answers ICDLL_SERIAL_ERROR (OpenPort too) and
// leaves the caller's buffers as they were; OpenProblem says why the last OpenPort failed.
TIcdllFunctions RemoteIcdll(std::shared_ptr<TRemoteEncoder> Encoder);
