#pragma once
// The wire's framing, shared by the listener and PMS-side clients: every message is one document followed
// by one NUL byte, with no length prefix. Pure code over a buffer, no socket. Not thread-safe: one framer
// per connection.

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes a request may carry before its NUL.
inline constexpr std::size_t MaxRequestLength = 16384;

// Appends the terminating NUL to a document.
std::string FrameMessage(std::string_view Document);

// Collects received bytes and hands out the messages before each NUL, in order; bytes after a NUL stay
// for the next message.
class TMessageFramer {
public:
    enum class TResult {
        NeedMore,  // no NUL yet, and not more than MaxLength bytes are waiting
        Ready,     // Message holds the next message, its NUL consumed
        TooLong,   // more than MaxLength bytes came before a NUL: the stream cannot be framed any more
    };

    explicit TMessageFramer(std::size_t MaxLength = MaxRequestLength) : FMaxLength(MaxLength) {}

    void Append(std::string_view Bytes) { FBuffer.append(Bytes); }
    TResult Next(std::string& Message);
    // Bytes received but not yet handed out.
    std::size_t Pending() const { return FBuffer.size(); }

private:
    std::size_t FMaxLength;
    std::string FBuffer;
};
