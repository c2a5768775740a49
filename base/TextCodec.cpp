#include "base/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

// Length of the UTF-8 sequence led by b, or 0 when b cannot lead one.
std::size_t Utf8SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

// Converts with iconv; an input sequence it cannot convert becomes '?', skipping SkipLength(byte) bytes.
template <typename SkipFn>
std::string Convert(const char* To, const char* From, std::string_view In, SkipFn SkipLength) {
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("No text codec for ") + From);
    std::string out;
    out.reserve(In.size() + In.size() / 2);
    char* inPtr = const_cast<char*>(In.data());
    std::size_t inLeft = In.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): one '?' for the offending character.
        std::size_t skip = SkipLength(static_cast<unsigned char>(*inPtr), inLeft);
        out.push_back('?');
        inPtr += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view Utf8) {
    return Convert("GBK", "UTF-8", Utf8, [](unsigned char b, std::size_t left) {
        std::size_t n = Utf8SequenceLength(b);
        return n == 0 ? 1 : std::min(n, left);
    });
}

std::string GbkToUtf8(std::string_view Gbk) {
    return Convert("UTF-8", "GBK", Gbk, [](unsigned char b, std::size_t left) {
        return (b >= 0x81 && b <= 0xFE && left >= 2) ? std::size_t{2} : std::size_t{1};
    });
}

std::string Utf8OrEmpty(std::string_view Bytes) {
    for (std::size_t i = 0; i < Bytes.size();) {
        std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(Bytes[i]));
        if (n == 0 || i + n > Bytes.size()) return {};
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(Bytes[i + k]) & 0xC0) != 0x80) return {};
        }
        i += n;
    }
    return std::string(Bytes);
}
