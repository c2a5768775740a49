#pragma once
// What the encoder library's result codes mean, and the lines that say how a call ended: the door-lock
// driver writes them to its log and the bench tool shows them in its status line, so a desk reads the
// same words in both. The one place where a code gets its meaning. Header-only, like CardData.

#include <cstdint>
#include <string>
#include <string_view>

#include "icdll/ICDLL.h"

namespace CardResults {

// The meaning of a code of IssueCard, ReadCard or CancelCard; "未知代码" for one the contract does not name.
inline std::string_view Meaning(std::uint8_t Code) {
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

// "3（密码错误）"
inline std::string CodeText(std::uint8_t Code) {
    return std::to_string(Code) + "（" + std::string(Meaning(Code)) + "）";
}

// An OpenPort code with its meaning: "1（系统路径不正确）"; another failure is "未知代码".
inline std::string OpenCodeText(std::uint8_t Code) {
    return std::to_string(Code) + "（" +
           (Code == ICDLL_OK              ? "成功"
            : Code == ICDLL_OPEN_BAD_PATH ? "系统路径不正确"
                                          : "未知代码") +
           "）";
}

// "串口打开成功: COM1", "串口打开失败: COM1".
inline std::string OpenLine(bool Opened, std::string_view Port) {
    return (Opened ? "串口打开成功: " : "串口打开失败: ") + std::string(Port);
}

// ClosePort reports nothing: the port is closed.
inline std::string CloseLine() {
    return "串口已关闭";
}

// "发卡成功,卡号为:20152403151420", "发卡失败 3（密码错误）".
inline std::string WriteLine(std::uint8_t Code, std::int64_t CardNo) {
    if (Code == ICDLL_OK) return "发卡成功,卡号为:" + std::to_string(CardNo);
    return "发卡失败 " + CodeText(Code);
}

// "读卡成功,卡号为:20152403151420", "读卡失败 7（是新卡）".
inline std::string ReadLine(std::uint8_t Code, std::int64_t CardNo) {
    if (Code == ICDLL_OK) return "读卡成功,卡号为:" + std::to_string(CardNo);
    return "读卡失败 " + CodeText(Code);
}

// "注销卡成功", "注销卡失败: 6（不是新卡）".
inline std::string EraseLine(std::uint8_t Code) {
    if (Code == ICDLL_OK) return "注销卡成功";
    return "注销卡失败: " + CodeText(Code);
}

}  // namespace CardResults
