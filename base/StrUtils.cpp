#include "base/StrUtils.h"

#include <cctype>
#include <charconv>

#include "base/DateTime.h"

std::string Trim(std::string_view Text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t first = 0, last = Text.size();
    while (first < last && blank(Text[first])) ++first;
    while (last > first && blank(Text[last - 1])) --last;
    return std::string(Text.substr(first, last - first));
}

template <typename T>
static bool TryParseDecimal(std::string_view Text, T& Value) {
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);  // from_chars takes '-' only
    if (Text.empty() || Text.front() == '+') return false;
    T parsed{};
    auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), parsed, 10);
    if (ec != std::errc() || end != Text.data() + Text.size()) return false;
    Value = parsed;
    return true;
}

bool TryStrToInt(std::string_view Text, std::int32_t& Value) {
    return TryParseDecimal(Text, Value);
}
bool TryStrToInt64(std::string_view Text, std::int64_t& Value) {
    return TryParseDecimal(Text, Value);
}

std::int32_t StrToInt(std::string_view Text) {
    std::int32_t value = 0;
    if (!TryStrToInt(Trim(Text), value)) throw EConvertError("'" + std::string(Text) + "' 不是有效的整数");
    return value;
}

bool SameText(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    }
    return true;
}
