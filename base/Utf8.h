#pragma once
// UTF-8's one rule that the text codec and the operating system's conversions share.

#include <cstddef>

// Length of the UTF-8 sequence led by Lead, or 0 when Lead cannot lead one.
constexpr std::size_t Utf8SequenceLength(unsigned char Lead) {
    if (Lead < 0x80) return 1;
    if ((Lead & 0xE0) == 0xC0) return 2;
    if ((Lead & 0xF0) == 0xE0) return 3;
    if ((Lead & 0xF8) == 0xF0) return 4;
    return 0;
}
