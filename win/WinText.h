#pragma once
// Text at the edge of the Windows API: UTF-8 inside the program, UTF-16 in every call of a window.

#include <string>
#include <string_view>

// Bytes that are not UTF-8 become U+FFFD.
std::wstring Wide(std::string_view Utf8);
// A lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view Utf16);
