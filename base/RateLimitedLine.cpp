#include "base/RateLimitedLine.h"

#include <utility>

namespace {

constexpr auto Window = std::chrono::minutes(1);
// Keys beyond which those whose minute is over are forgotten.
constexpr std::size_t KeysKept = 4096;

}  // namespace

TRateLimitedLine::TRateLimitedLine(std::size_t LinesPerMinute, std::function<TClock::time_point()> Clock)
    : FLinesPerMinute(LinesPerMinute), FClock(std::move(Clock)) {}

std::optional<TRateLimitedLine::TCounts> TRateLimitedLine::Admit(std::string_view Key) {
    const TClock::time_point now = FClock();
    const TLock lock(FMutex);
    if (!FStarted || now - FMinuteStart >= Window) {
        FStarted = true;
        FMinuteStart = now;
        FLinesThisMinute = 0;
    }
    const auto known = FKeys.find(Key);
    if (known != FKeys.end() && now - known->second.Logged < Window) {
        ++known->second.Repeats;
        return std::nullopt;
    }
    if (FLinesThisMinute >= FLinesPerMinute) {
        ++FUnlogged;
        return std::nullopt;
    }
    ++FLinesThisMinute;
    TCounts counts{.Repeats = known != FKeys.end() ? known->second.Repeats : 0,
                   .Unlogged = std::exchange(FUnlogged, 0)};
    if (known != FKeys.end())
        known->second = {now, 0};
    else
        FKeys.emplace(std::string(Key), TKeyWindow{now, 0});
    if (FKeys.size() > KeysKept)
        std::erase_if(FKeys, [&](const auto& Entry) { return now - Entry.second.Logged >= Window; });
    return counts;
}

std::optional<std::string> TRateLimitedLine::Note(std::string_view Key, std::string Line) {
    const std::optional<TCounts> counts = Admit(Key);
    if (!counts) return std::nullopt;
    if (counts->Repeats > 0) Line += "（此前一分钟内另有 " + std::to_string(counts->Repeats) + " 次）";
    if (counts->Unlogged > 0)
        Line += "（另有 " + std::to_string(counts->Unlogged) + " 条因记录过多没有逐条记录）";
    return Line;
}
