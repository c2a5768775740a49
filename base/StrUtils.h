#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// '0' to '9', whatever the locale.
constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Removes leading and trailing blanks and control characters (every byte up to and including ' ').
std::string Trim(std::string_view Text);

// Decimal digits with an optional sign, nothing else (no blanks), within the type's range.
bool TryStrToInt(std::string_view Text, std::int32_t& Value);
bool TryStrToInt64(std::string_view Text, std::int64_t& Value);
// As TryStrToInt after removing surrounding blanks and control characters; throws EConvertError
// "'Text' 不是有效的整数" when what remains is not one.
std::int32_t StrToInt(std::string_view Text);

// Case-insensitive comparison of ASCII letters.
bool SameText(std::string_view A, std::string_view B);
