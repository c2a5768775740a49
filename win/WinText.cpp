#include "win/WinText.h"

#include <windows.h>

std::wstring Wide(std::string_view Utf8) {
    if (Utf8.empty()) return {};
    const int size = static_cast<int>(Utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, text.data(), n);
    return text;
}

std::string Narrow(std::wstring_view Utf16) {
    if (Utf16.empty()) return {};
    const int size = static_cast<int>(Utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}
