#include "base/TextCodec.h"

#include "base/Os.h"

namespace {

// Length of the UTF-8 sequence led by b, or 0 when b cannot lead one.
std::size_t Utf8SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

std::string Utf8ToGbk(std::string_view Utf8) {
    return Os::Utf8ToGbk(Utf8);
}

std::string GbkToUtf8(std::string_view Gbk) {
    return Os::GbkToUtf8(Gbk);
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
