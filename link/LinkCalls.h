#pragma once
// The encoder library's six calls as messages of the encoder link, and their execution on the host.
// Every request has one layout (the call, a 32-bit number, a 256-byte buffer) and so has every answer (the
// call, its result code, a 32-bit number, the buffer as the library left it); numbers are little-endian.
// A message of any other size or call is not one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "icdll/ICDLL.h"
#include "icdll/IcdllLibrary.h"

namespace Link {

enum class TCall : std::uint8_t { OpenPort = 1, ClosePort, Beep, IssueCard, ReadCard, CancelCard };

// The library's name of the call, for the log ("OpenPort", "_beep", ...).
const char* CallName(TCall Call);

using TBuffer = std::array<std::uint8_t, ICDLL_BUFFER_SIZE>;

struct TCallRequest {
    TCall Call = TCall::Beep;
    std::int32_t Number = 0;  // OpenPort: the port; IssueCard: the mode; ReadCard: the capacity
    TBuffer Buffer{};         // OpenPort: the path; IssueCard: the card data
};

struct TCallAnswer {
    TCall Call = TCall::Beep;
    std::uint8_t Result = 0;  // ClosePort and _beep: 0
    std::int32_t Number = 0;  // ReadCard: the number the library gave
    TBuffer Buffer{};         // IssueCard and ReadCard: the buffer after the call
};

std::string Encode(const TCallRequest& Request);
std::string Encode(const TCallAnswer& Answer);
// Nothing when Message is not a request (or a ReadCard capacity does not fit the buffer).
std::optional<TCallRequest> DecodeRequest(std::string_view Message);
// Nothing when Message is not an answer to Call.
std::optional<TCallAnswer> DecodeAnswer(std::string_view Message, TCall Call);

// Runs Request on Library on the calling thread.
TCallAnswer Execute(const TIcdllFunctions& Library, TCallRequest Request);

}  // namespace Link
