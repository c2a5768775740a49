#include "base/TextCodec.h"

#include "base/Os.h"
#include "base/Utf8.h"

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
