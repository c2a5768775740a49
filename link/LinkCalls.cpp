#include "link/LinkCalls.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "icdll/CardData.h"
#include "link/EncoderKey.h"
#include "link/LinkSession.h"

namespace Link {
namespace {

constexpr std::size_t RequestSize = 1 + 16 + 8 + 8 + 4 + ICDLL_BUFFER_SIZE;
constexpr std::size_t AnswerSize = 1 + 8 + 1 + 1 + 1 + 4 + ICDLL_BUFFER_SIZE;
static_assert(RequestSize <= MaxMessage && AnswerSize <= MaxMessage);

// Little-endian numbers, written and read in turn.
template <class T>
void Put(std::string& Out, T Value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(Value);
    for (std::size_t i = 0; i < sizeof(T); ++i) Out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

class TReader {
public:
    explicit TReader(std::string_view In) : FIn(In) {}
    template <class T>
    T Get() {
        std::make_unsigned_t<T> bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(FIn[FAt++])) << (8 * i);
        return static_cast<T>(bits);
    }
    template <std::size_t N>
    void Get(std::array<std::uint8_t, N>& Bytes) {
        std::memcpy(Bytes.data(), FIn.data() + FAt, N);
        FAt += N;
    }

private:
    std::string_view FIn;
    std::size_t FAt = 0;
};

template <std::size_t N>
void Put(std::string& Out, const std::array<std::uint8_t, N>& Bytes) {
    Out.append(reinterpret_cast<const char*>(Bytes.data()), N);
}

bool IsCall(std::uint8_t Value, TCall Last) {
    return Value >= static_cast<std::uint8_t>(TCall::OpenPort) && Value <= static_cast<std::uint8_t>(Last);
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
        case TCall::Outcome:
            return "结果查询";
    }
    return "?";
}

TClientId NewClientId() {
    ::StartSodium();
    TClientId id;
    randombytes_buf(id.data(), id.size());
    return id;
}

std::string Encode(const TRequestMessage& Request) {
    std::string out;
    Put(out, static_cast<std::uint8_t>(Request.Request.Call));
    Put(out, Request.Client);
    Put(out, Request.Id);
    Put(out, Request.StartBy);
    Put(out, Request.Request.Number);
    Put(out, Request.Request.Buffer);
    return out;
}

std::string Encode(const TAnswerMessage& Answer) {
    std::string out;
    Put(out, static_cast<std::uint8_t>(Answer.Call));
    Put(out, Answer.Id);
    Put(out, static_cast<std::uint8_t>(Answer.Status));
    Put(out, static_cast<std::uint8_t>(Answer.Answer.Call));
    Put(out, Answer.Answer.Result);
    Put(out, Answer.Answer.Number);
    Put(out, Answer.Answer.Buffer);
    return out;
}

std::optional<TRequestMessage> DecodeRequest(std::string_view Message) {
    if (Message.size() != RequestSize) return std::nullopt;
    TReader in(Message);
    const auto call = in.Get<std::uint8_t>();
    if (!IsCall(call, TCall::Outcome)) return std::nullopt;
    TRequestMessage request;
    request.Request.Call = static_cast<TCall>(call);
    in.Get(request.Client);
    request.Id = in.Get<std::uint64_t>();
    request.StartBy = in.Get<std::uint64_t>();
    request.Request.Number = in.Get<std::int32_t>();
    in.Get(request.Request.Buffer);
    // The library fills at most capacity bytes after the length byte of a 256-byte buffer.
    const std::int32_t capacity = request.Request.Number;
    if (request.Request.Call == TCall::ReadCard && (capacity < 0 || capacity > ICDLL_BUFFER_SIZE - 1))
        return std::nullopt;
    return request;
}

std::optional<TAnswerMessage> DecodeAnswer(std::string_view Message, TCall Call, std::uint64_t Id) {
    if (Message.size() != AnswerSize) return std::nullopt;
    TReader in(Message);
    TAnswerMessage answer;
    answer.Call = static_cast<TCall>(in.Get<std::uint8_t>());
    answer.Id = in.Get<std::uint64_t>();
    const auto status = in.Get<std::uint8_t>();
    const auto inner = in.Get<std::uint8_t>();
    if (answer.Call != Call || answer.Id != Id || status > static_cast<std::uint8_t>(TStatus::Forgotten) ||
        !IsCall(inner, TCall::CancelCard))
        return std::nullopt;
    answer.Status = static_cast<TStatus>(status);
    // Only a question about a call may hear that it is under way or forgotten, and only of another call.
    if (Call != TCall::Outcome && (answer.Status > TStatus::NotExecuted || static_cast<TCall>(inner) != Call))
        return std::nullopt;
    answer.Answer.Call = static_cast<TCall>(inner);
    answer.Answer.Result = in.Get<std::uint8_t>();
    answer.Answer.Number = in.Get<std::int32_t>();
    in.Get(answer.Answer.Buffer);
    return answer;
}

TCallAnswer Execute(const TIcdllFunctions& Library, TCallRequest Request) {
    TCallAnswer answer;
    answer.Call = Request.Call;
    switch (Request.Call) {
        case TCall::OpenPort:
            answer.Result = Library.OpenPort(Request.Number, Request.Buffer.data());
            if (answer.Result != ICDLL_OK && Library.OpenProblem)
                PutWhy(answer.Buffer, Library.OpenProblem());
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
        case TCall::Outcome:
            throw std::logic_error("an outcome question is not a library call");
    }
    return answer;
}

void PutWhy(TBuffer& Buffer, std::string_view Why) {
    PutBufferUtf8(Buffer.data(), Why);
}

std::string GetWhy(const TBuffer& Buffer) {
    return GetBufferText(Buffer.data());
}

}  // namespace Link
