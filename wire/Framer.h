#pragma once
// How a protocol cuts the byte stream of a connection into messages, and frames its own messages for the
// stream. Pure code over a buffer, no socket. A listener makes one framer per connection; not
// thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

class TFramer {
public:
    enum class TResult {
        NeedMore,  // no whole message yet, and what waits is within the limit
        Ready,     // Message holds the next message, its framing taken off
        TooLong,   // more than MaxLength() bytes came without a whole message: the stream cannot be framed
    };

    virtual ~TFramer() = default;

    // Received bytes, in the order they came.
    virtual void Append(std::string_view Bytes) = 0;
    // The next whole message, in order; the bytes after it stay for the next one.
    virtual TResult Next(std::string& Message) = 0;
    // Bytes of a message that has begun and is not whole yet: a connection with none is idle.
    virtual std::size_t Pending() const = 0;
    // The most bytes one message may carry, for what is said about one that is too long.
    virtual std::size_t MaxLength() const = 0;
    // Message with its framing, ready to be written.
    virtual std::string Frame(std::string_view Message) const = 0;
};
