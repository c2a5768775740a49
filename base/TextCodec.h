#pragma once
// Text inside the program is UTF-8. Option.ini and the log hold GBK bytes; the wire holds UTF-8.

#include <string>
#include <string_view>

// A character that GBK cannot hold (or bytes that are not UTF-8) becomes '?'.
std::string Utf8ToGbk(std::string_view Utf8);
// Bytes that are not GBK become '?'.
std::string GbkToUtf8(std::string_view Gbk);

// The wire's rule for a received request: one- to four-byte sequences are accepted as they are; a byte
// that should continue a sequence but is not 10xxxxxx, a stray continuation or invalid lead byte, or a
// sequence cut short makes the whole text empty.
std::string Utf8OrEmpty(std::string_view Bytes);
