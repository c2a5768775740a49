#pragma once
// The guest card data that the encoder writes, and the length-prefixed text buffers of the ICDLL calls.
// Header-only, so the door-lock driver and the bench tool share the layout without linking each other.
//
// Card data, 29 characters: building, floor and room code as three digits each, then the start and the
// end of validity as year (last two digits), month, day, hour and minute, two digits each.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "icdll/ICDLL.h"

namespace CardData {

inline constexpr std::size_t Length = 29;
inline constexpr int MaxCode = 999;  // three digits per code

inline bool IsCode(std::int64_t Code) {
    return Code >= 0 && Code <= MaxCode;
}

// Throws std::out_of_range for a code outside 0..999: cutting it would name another room.
inline std::string FillCode(int Code) {
    if (!IsCode(Code)) throw std::out_of_range("代码 " + std::to_string(Code) + " 超出 0 到 999 的范围");
    char text[4];
    std::snprintf(text, sizeof text, "%03d", Code);
    return text;
}

// Why a code is refused: "房号 1203 超出 0 到 999 的范围，卡上放不下" for Name "房号" (楼号, 楼层, 房号).
inline std::string CodeRangeMessage(std::string_view Name, std::int64_t Code) {
    return std::string(Name) + " " + std::to_string(Code) + " 超出 0 到 999 的范围，卡上放不下";
}

// Ten characters: yymmddhhnn.
inline std::string FormatMoment(int Year, int Month, int Day, int Hour, int Minute) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", (Year % 100 + 100) % 100, Month % 100, Day % 100,
                  Hour % 100, Minute % 100);
    return text;
}

inline std::string Build(int Building, int Floor, int Room, std::string_view Start, std::string_view End) {
    return FillCode(Building) + FillCode(Floor) + FillCode(Room) + std::string(Start) + std::string(End);
}

// Characters 4 to 19 (floor, room and start of validity) as a decimal number: the digits before the first
// other character count, 0 when there are none; a shorter text is read as far as it goes.
inline std::int64_t CardNumber(std::string_view Data) {
    std::int64_t number = 0;
    for (std::size_t i = 3; i < Data.size() && i < 19; ++i) {
        if (Data[i] < '0' || Data[i] > '9') break;
        number = number * 10 + (Data[i] - '0');  // 16 digits at most, far below the 64-bit limit
    }
    return number;
}

}  // namespace CardData

// Buffers are ICDLL_BUFFER_SIZE bytes: byte 0 is the length, then the characters.
inline void PutBufferText(std::uint8_t* Buffer, std::string_view Text) {
    const std::size_t length = Text.size() < ICDLL_BUFFER_SIZE - 1 ? Text.size() : ICDLL_BUFFER_SIZE - 1;
    Buffer[0] = static_cast<std::uint8_t>(length);
    std::memcpy(Buffer + 1, Text.data(), length);
}

inline std::string GetBufferText(const std::uint8_t* Buffer) {
    return std::string(reinterpret_cast<const char*>(Buffer) + 1, Buffer[0]);
}

// A UTF-8 text (a message) as a buffer text, cut where a character begins when it is too long.
inline void PutBufferUtf8(std::uint8_t* Buffer, std::string_view Text) {
    std::size_t length = Text.size() < ICDLL_BUFFER_SIZE - 1 ? Text.size() : ICDLL_BUFFER_SIZE - 1;
    while (length < Text.size() && length > 0 && (static_cast<unsigned char>(Text[length]) & 0xC0) == 0x80)
        --length;
    PutBufferText(Buffer, Text.substr(0, length));
}
