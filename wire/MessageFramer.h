#pragma once
// The wire's framing, shared by the listener and PMS-side clients: every message is one document followed
// by one NUL byte, with no length prefix.

#include <cstddef>
#include <string>
#include <string_view>

#include "wire/Framer.h"

// The most bytes a request may carry before its NUL.
inline constexpr std::size_t MaxRequestLength = 16384;

// Appends the terminating NUL to a document.
std::string FrameMessage(std::string_view Document);

// Collects received bytes and hands out the messages before each NUL, in order; bytes after a NUL stay
// for the next message. Every byte that waits belongs to the next message, so Pending() counts them all.
class TMessageFramer final : public TFramer {
public:
    explicit TMessageFramer(std::size_t MaxLength = MaxRequestLength) : FMaxLength(MaxLength) {}

    void Append(std::string_view Bytes) override { FBuffer.append(Bytes); }
    TResult Next(std::string& Message) override;
    std::size_t Pending() const override { return FBuffer.size(); }
    std::size_t MaxLength() const override { return FMaxLength; }
    std::string Frame(std::string_view Message) const override { return FrameMessage(Message); }

private:
    std::size_t FMaxLength;
    std::string FBuffer;
};
