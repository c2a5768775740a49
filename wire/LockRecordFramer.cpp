#include "wire/LockRecordFramer.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr bool IsControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

const char Delimiters[] = {LockStx, LockEtx, '\0'};

}  // namespace

TLockRecordFramer::TLockRecordFramer(std::size_t MaxLength) : FMaxLength(MaxLength) {}

TLockRecordFramer::TLockRecordFramer(TCodePage CodePage, std::function<void(const std::string& Line)> Dropped,
                                     std::size_t MaxLength)
    : FMaxLength(MaxLength), FCodePage(CodePage), FDroppedLine(std::move(Dropped)) {}

void TLockRecordFramer::Append(std::string_view Bytes) {
    // What has been looked at goes before more comes, so the buffer holds only the bytes not yet framed.
    FInput.erase(0, FAt);
    FAt = 0;
    FInput.append(Bytes);
}

TLockRecordFramer::TOutcome TLockRecordFramer::NextOutcome(std::string& Bytes) {
    const auto takeStray = [&] {
        Bytes = std::move(FStray);
        FStray.clear();
        FDropped = FStrayCount;
        FStrayCount = 0;
        return TOutcome::Stray;
    };
    const auto beginRecord = [&] {
        FState = TState::Inside;
        FRecord.clear();
        FHasControl = false;
    };
    while (FAt < FInput.size()) {
        const char c = FInput[FAt];
        if (FState == TState::Outside) {
            ++FAt;
            if (c == LockStx) {
                beginRecord();
                if (FStrayCount > 0) return takeStray();
                continue;
            }
            if (FStray.size() < SampleLength) FStray += c;
            if (++FStrayCount == FMaxLength) return takeStray();
        } else if (FState == TState::Skipping) {
            ++FAt;
            if (c == LockStx) beginRecord();
            if (c == LockEtx) FState = TState::Outside;
        } else if (c == LockEtx || c == LockStx) {
            ++FAt;
            Bytes = std::move(FRecord);
            FRecord.clear();
            if (c == LockStx) {
                FDropped = Bytes.size();
                beginRecord();
                return TOutcome::Unterminated;
            }
            FState = TState::Outside;
            if (!FHasControl) return TOutcome::Ready;
            FDropped = Bytes.size();
            return TOutcome::ControlByte;
        } else {
            // The record's bytes up to its next delimiter, at most one more than it may hold.
            const std::size_t end = std::min(FInput.find_first_of(Delimiters, FAt, 2), FInput.size());
            const std::size_t room = FMaxLength - FRecord.size();
            const std::size_t take = std::min(end - FAt, room);
            const std::string_view part = std::string_view(FInput).substr(FAt, take);
            if (!FHasControl) {
                const auto control = std::find_if(part.begin(), part.end(), IsControl);
                if (control != part.end()) {
                    FHasControl = true;
                    FControlAt = FRecord.size() + static_cast<std::size_t>(control - part.begin());
                    FControlValue = static_cast<unsigned char>(*control);
                }
            }
            FRecord.append(part);
            FAt += take;
            if (end - FAt > 0 && take == room) {  // one byte more than the record may hold
                ++FAt;
                Bytes = FRecord.substr(0, SampleLength);
                FDropped = FMaxLength + 1;
                FRecord.clear();
                FState = TState::Skipping;
                return TOutcome::TooLong;
            }
        }
    }
    return TOutcome::NeedMore;
}

TFramer::TResult TLockRecordFramer::Next(std::string& Message) {
    for (;;) {
        const TOutcome outcome = NextOutcome(Message);
        if (outcome == TOutcome::Ready) return TResult::Ready;
        if (outcome == TOutcome::NeedMore) return TResult::NeedMore;
        if (FDroppedLine) FDroppedLine(FramerOutcomeText(outcome, Message, *this, FCodePage));
    }
}

std::size_t TLockRecordFramer::Pending() const {
    return FInput.size() - FAt + (InRecord() ? FRecord.size() + 1 : 0);
}

std::string TLockRecordFramer::Frame(std::string_view Message) const {
    return LockStx + std::string(Message) + LockEtx;
}

std::string FramerOutcomeText(TLockRecordFramer::TOutcome Outcome, std::string_view Bytes,
                              const TLockRecordFramer& Framer, TCodePage CodePage) {
    using TOutcome = TLockRecordFramer::TOutcome;
    const std::string shown = LockBytesForLog(Bytes, CodePage);
    const std::string dropped = std::to_string(Framer.Dropped());
    switch (Outcome) {
        case TOutcome::Stray:
            return "记录之外的 " + dropped + " 个字节已丢弃: " + shown;
        case TOutcome::Unterminated:
            return "记录没有 ETX 就来了下一个 STX，已丢弃: " + shown;
        case TOutcome::TooLong:
            return "记录超过 " + std::to_string(Framer.MaxLength()) +
                   " 个字节仍没有 ETX，已丢弃到下一个 STX: " + shown;
        case TOutcome::ControlByte: {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", Framer.ControlValue());
            return "记录的第 " + std::to_string(Framer.ControlAt() + 1) + " 个字节是控制字符 " + code +
                   "，已丢弃: " + shown;
        }
        case TOutcome::NeedMore:
        case TOutcome::Ready:
            break;
    }
    return {};
}
