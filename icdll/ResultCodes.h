#pragma once
// What the encoder library's result codes mean, in the words the log, the window and the bench tool use.
// The one place that maps a code to its meaning. Header-only, like the card data layout.

#include <cstdint>
#include <string>

#include "icdll/ICDLL.h"

namespace IcdllCodes {

// Our encoder host's answer to an OpenPort while other clients hold the port with other arguments (the
// library is not called). No library gives it.
inline constexpr std::uint8_t PortHeldByOthers = 240;

// The meaning of a card operation's code (IssueCard, ReadCard, CancelCard); "未知代码" for a code without
// a text of its own.
inline const char* CardCodeMeaning(std::uint8_t Code) {
    switch (Code) {
        case ICDLL_OK:
            return "成功";
        case ICDLL_NO_CARD:
            return "无卡";
        case ICDLL_INVALID_CARD:
            return "非法卡";
        case ICDLL_WRONG_PASSWORD:
            return "密码错误";
        case ICDLL_SERIAL_ERROR:
            return "串口通信错误";
        case ICDLL_OTHER_HOTEL:
            return "授权码不相等";
        case ICDLL_NOT_BLANK:
            return "不是新卡";
        case ICDLL_BLANK_CARD:
            return "是新卡";
        case ICDLL_NOT_GUEST_CARD:
            return "不是客人卡";
        default:
            return "未知代码";
    }
}

// The meaning of an OpenPort code.
inline const char* OpenCodeMeaning(std::uint8_t Code) {
    switch (Code) {
        case ICDLL_OK:
            return "成功";
        case ICDLL_OPEN_BAD_PATH:
            return "系统路径不正确";
        case ICDLL_SERIAL_ERROR:
            return "串口通信错误";
        case PortHeldByOthers:
            return "端口已由发卡器主机的其他客户端以其他参数打开";
        default:
            return "未知代码";
    }
}

// "3（密码错误）": a card operation's code and its meaning.
inline std::string CardCodeText(std::uint8_t Code) {
    return std::to_string(Code) + "（" + CardCodeMeaning(Code) + "）";
}

}  // namespace IcdllCodes
