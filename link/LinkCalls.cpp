#include "link/LinkCalls.h"

#include <cstring>

#include "link/LinkSession.h"

namespace Link {
namespace {

constexpr std::size_t RequestSize = 1 + 4 + ICDLL_BUFFER_SIZE;
constexpr std::size_t AnswerSize = 1 + 1 + 4 + ICDLL_BUFFER_SIZE;
static_assert(AnswerSize <= MaxMessage);

void PutNumber(std::string& Out, std::int32_t Value) {
    const auto bits = static_cast<std::uint32_t>(Value);
    for (int i = 0; i < 4; ++i) Out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

std::int32_t GetNumber(std::string_view In) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{static_cast<unsigned char>(In[i])} << (8 * i);
    return static_cast<std::int32_t>(bits);
}

void PutBuffer(std::string& Out, const TBuffer& Buffer) {
    Out.append(reinterpret_cast<const char*>(Buffer.data()), Buffer.size());
}

void GetBuffer(std::string_view In, TBuffer& Buffer) {
    std::memcpy(Buffer.data(), In.data(), Buffer.size());
}

bool IsCall(std::uint8_t Value) {
    return Value >= static_cast<std::uint8_t>(TCall::OpenPort) &&
           Value <= static_cast<std::uint8_t>(TCall::CancelCard);
}

}  // namespace

const char* CallName(TCall Call) {
    switch (Call) {
        case TCall::OpenPort:
            return "OpenPort";
        case TCall::ClosePort:
            return "ClosePort";
        case TCall::Beep:
            return "_beep";
        case TCall::IssueCard:
            return "IssueCard";
        case TCall::ReadCard:
            return "ReadCard";
        case TCall::CancelCard:
            return "CancelCard";
    }
    return "?";
}

std::string Encode(const TCallRequest& Request) {
    std::string out(1, static_cast<char>(Request.Call));
    PutNumber(out, Request.Number);
    PutBuffer(out, Request.Buffer);
    return out;
}

std::string Encode(const TCallAnswer& Answer) {
    std::string out(1, static_cast<char>(Answer.Call));
    out += static_cast<char>(Answer.Result);
    PutNumber(out, Answer.Number);
    PutBuffer(out, Answer.Buffer);
    return out;
}

std::optional<TCallRequest> DecodeRequest(std::string_view Message) {
    if (Message.size() != RequestSize || !IsCall(static_cast<std::uint8_t>(Message[0]))) return std::nullopt;
    TCallRequest request;
    request.Call = static_cast<TCall>(Message[0]);
    request.Number = GetNumber(Message.substr(1));
    GetBuffer(Message.substr(5), request.Buffer);
    // The library fills at most capacity bytes after the length byte of a 256-byte buffer.
    if (request.Call == TCall::ReadCard && (request.Number < 0 || request.Number > ICDLL_BUFFER_SIZE - 1))
        return std::nullopt;
    return request;
}

std::optional<TCallAnswer> DecodeAnswer(std::string_view Message, TCall Call) {
    if (Message.size() != AnswerSize ||
        static_cast<std::uint8_t>(Message[0]) != static_cast<std::uint8_t>(Call))
        return std::nullopt;
    TCallAnswer answer;
    answer.Call = Call;
    answer.Result = static_cast<std::uint8_t>(Message[1]);
    answer.Number = GetNumber(Message.substr(2));
    GetBuffer(Message.substr(6), answer.Buffer);
    return answer;
}

TCallAnswer Execute(const TIcdllFunctions& Library, TCallRequest Request) {
    TCallAnswer answer;
    answer.Call = Request.Call;
    switch (Request.Call) {
        case TCall::OpenPort:
            answer.Result = Library.OpenPort(Request.Number, Request.Buffer.data());
            break;
        case TCall::ClosePort:
            Library.ClosePort();
            break;
        case TCall::Beep:
            Library.Beep();
            break;
        case TCall::IssueCard:
            answer.Result = Library.IssueCard(Request.Buffer.data(), Request.Number);
            answer.Buffer = Request.Buffer;
            break;
        case TCall::ReadCard:
            answer.Result = Library.ReadCard(Request.Buffer.data(), Request.Number, &answer.Number);
            answer.Buffer = Request.Buffer;
            break;
        case TCall::CancelCard:
            answer.Result = Library.CancelCard();
            break;
    }
    return answer;
}

}  // namespace Link
