#pragma once
// The encoder library's six calls as messages of the encoder link, and their execution on the host.
//
// A request names its client (16 random bytes of the client's own, the same on all its links), its number
// among the client's calls (from 1 up), the moment by which it may still start (milliseconds on its
// session's clock, link/LinkSession.h), the call, a 32-bit number and a 256-byte buffer. An answer names
// the call and the number of the request and says whether the call was executed (then its result code,
// its 32-bit number and the buffer as the library left it), not executed (the buffer holds why), or, to
// a question about an earlier call, whether that one is under way or no longer known. Numbers are
// little-endian. A message of any other size or call is not one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "icdll/ICDLL.h"
#include "icdll/IcdllLibrary.h"

namespace Link {

// Outcome asks what became of the client's earlier call of the request's number; it runs nothing.
enum class TCall : std::uint8_t { OpenPort = 1, ClosePort, Beep, IssueCard, ReadCard, CancelCard, Outcome };

// The library's name of the call, for the log ("OpenPort", "_beep", ...).
const char* CallName(TCall Call);

using TBuffer = std::array<std::uint8_t, ICDLL_BUFFER_SIZE>;
using TClientId = std::array<std::uint8_t, 16>;

// A new random client identity.
TClientId NewClientId();

struct TCallRequest {
    TCall Call = TCall::Beep;
    std::int32_t Number = 0;  // OpenPort: the port; IssueCard: the mode; ReadCard: the capacity
    TBuffer Buffer{};         // OpenPort: the path; IssueCard: the card data
};

// A request as it travels.
struct TRequestMessage {
    TClientId Client{};
    std::uint64_t Id = 0;       // the client's number of the call; Outcome: that of the call asked about
    std::uint64_t StartBy = 0;  // on the session's clock, in milliseconds
    TCallRequest Request{};
};

struct TCallAnswer {
    TCall Call = TCall::Beep;
    std::uint8_t Result = 0;  // ClosePort and _beep: 0
    std::int32_t Number = 0;  // ReadCard: the number the library gave
    TBuffer Buffer{};         // IssueCard and ReadCard: the buffer after the call; a failed OpenPort: why
};

enum class TStatus : std::uint8_t {
    Executed = 0,     // Answer is the call's (for Outcome: the earlier call's, its Call that call's)
    NotExecuted = 1,  // it never ran and never will; Answer.Buffer holds why
    UnderWay = 2,     // Outcome: the call has arrived and not finished
    Forgotten = 3,    // Outcome: the host no longer knows it (too long ago, or too many clients)
};

// An answer as it travels.
struct TAnswerMessage {
    TCall Call = TCall::Beep;  // the request's
    std::uint64_t Id = 0;      // the request's
    TStatus Status = TStatus::Executed;
    TCallAnswer Answer{};
};

std::string Encode(const TRequestMessage& Request);
std::string Encode(const TAnswerMessage& Answer);
// Nothing when Message is not a request (or a ReadCard capacity does not fit the buffer).
std::optional<TRequestMessage> DecodeRequest(std::string_view Message);
// Nothing when Message is not an answer to the request of Call and Id.
std::optional<TAnswerMessage> DecodeAnswer(std::string_view Message, TCall Call, std::uint64_t Id);

// Runs Request on Library on the calling thread. A failed OpenPort's buffer says why where the library
// can tell.
TCallAnswer Execute(const TIcdllFunctions& Library, TCallRequest Request);

// Why, as an answer's buffer holds it.
void PutWhy(TBuffer& Buffer, std::string_view Why);
std::string GetWhy(const TBuffer& Buffer);

}  // namespace Link
