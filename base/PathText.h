#pragma once
// File names inside the program are UTF-8 text, like every other text. std::filesystem::path takes and
// gives narrow strings in UTF-8 on POSIX, but with MinGW's library on Windows byte by byte, which is
// neither UTF-8 nor the ANSI code page: every crossing between a path and the program's text goes through
// these two, never through path(std::string) or path.string().

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Utf8.h"

// The path that the UTF-8 text names; a byte that is not UTF-8 becomes '?', which no Windows name holds.
inline std::filesystem::path PathFromUtf8(std::string_view Utf8) {
    std::u8string text;
    text.reserve(Utf8.size());
    for (std::size_t i = 0; i < Utf8.size();) {
        const std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(Utf8[i]));
        bool whole = n != 0 && n <= Utf8.size() - i;
        for (std::size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<unsigned char>(Utf8[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            text.push_back(u8'?');
            ++i;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) text.push_back(static_cast<char8_t>(Utf8[i + k]));
        i += n;
    }
    try {
        return std::filesystem::path(text);
    } catch (const std::filesystem::filesystem_error&) {  // a surrogate or an overlong form
        for (char8_t& c : text)
            if (c >= 0x80) c = u8'?';
        return std::filesystem::path(text);
    }
}

// The path as UTF-8 text (a Windows name with a lone surrogate gets '?' for each character beyond ASCII).
inline std::string PathToUtf8(const std::filesystem::path& Path) {
    try {
        const std::u8string text = Path.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::filesystem::filesystem_error&) {
        std::string text;
        for (const auto c : Path.native()) {
            const auto code = static_cast<std::make_unsigned_t<std::decay_t<decltype(c)>>>(c);
            text.push_back(code < 0x80 ? static_cast<char>(code) : '?');
        }
        return text;
    }
}
