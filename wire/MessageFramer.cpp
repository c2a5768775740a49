#include "wire/MessageFramer.h"

std::string FrameMessage(std::string_view Document) {
    std::string framed;
    framed.reserve(Document.size() + 1);
    framed.append(Document);
    framed.push_back('\0');
    return framed;
}

TMessageFramer::TResult TMessageFramer::Next(std::string& Message) {
    const std::size_t nul = FBuffer.find('\0');
    if (nul == std::string::npos) return FBuffer.size() > FMaxLength ? TResult::TooLong : TResult::NeedMore;
    if (nul > FMaxLength) return TResult::TooLong;
    Message.assign(FBuffer, 0, nul);
    FBuffer.erase(0, nul + 1);
    return TResult::Ready;
}
