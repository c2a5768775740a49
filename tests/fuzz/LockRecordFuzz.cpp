// libFuzzer target for what a PMS can send over the lock-record link: a byte stream, arriving in pieces,
// through the lock system's side of the link (framing, decoding, the link's states, the key requests),
// each key request mapped onto the card rules and answered. Whatever comes, every record that goes out must
// be one record on the wire that reads back as sent; a crash or anything else is a finding.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "doorlock/KeyRecordCards.h"
#include "wire/LockLink.h"

namespace {

void CheckSent(const TLockLink& Link, const TLinkStep& Step, TCodePage CodePage) {
    for (const TLockRecord& record : Step.Send) {
        const std::string bytes = Link.Wire({record});
        const std::string_view data = std::string_view(bytes).substr(1, bytes.size() - 2);
        if (bytes.front() != LockStx || bytes.back() != LockEtx) __builtin_trap();
        for (char c : data)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
        if (!(DecodeLockRecord(data, CodePage) == record)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) return 0;
    const std::size_t step = std::size_t{Data[0]} + 1;  // pieces of 1 to 256 bytes
    const TCodePage codePage = Data[1] % 2 == 0 ? TCodePage::Gbk : TCodePage::Utf8;
    const std::string_view stream(reinterpret_cast<const char*>(Data) + 2, Size - 2);

    TLockLinkSettings settings;
    settings.CodePage = codePage;
    TLockLink link(settings);
    const TKeyRecordRules rules;
    TLinkClock clock{std::chrono::steady_clock::time_point(), EncodeDateTime(2025, 3, 7, 9, 5, 4, 0)};
    CheckSent(link, link.Opened(clock), codePage);
    for (std::size_t at = 0; at < stream.size(); at += step) {
        clock.Steady += std::chrono::seconds(1);
        TLinkStep got = link.Receive(stream.substr(at, step), clock);
        CheckSent(link, got, codePage);
        for (const TKeyRequest& request : got.Requests) {
            if (!request.Problem.empty()) __builtin_trap();  // answered by the link, never handed on
            TKeyAnswer answer = KeyChangeAnswer(request);
            if (request.Type == TKeyRecordType::Request) {
                const auto card = KeyCard(request, rules, clock.Local);
                if (const TKeyAnswer* refused = std::get_if<TKeyAnswer>(&card))
                    answer = *refused;
                else
                    answer = IssueAnswer(request, true);
            } else if (request.Type == TKeyRecordType::Read) {
                answer =
                    ReadAnswer(request, CardContentsOfNumber(static_cast<std::int64_t>(at) * 7919), rules);
            }
            CheckSent(link, link.Answer(answer, clock), codePage);
        }
        CheckSent(link, link.Tick(clock), codePage);
    }
    return 0;
}
