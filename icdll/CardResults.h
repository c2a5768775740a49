#pragma once
// The lines that say how a call of the encoder library ended, with the code's meaning (icdll/ResultCodes.h):
// the door-lock driver writes them to its log and the bench tool shows them in its status line, so that a
// desk reads the same words in both. Header-only, like CardData.

#include <cstdint>
#include <string>
#include <string_view>

#include "icdll/ICDLL.h"
#include "icdll/ResultCodes.h"

namespace CardResults {

// An OpenPort code with its meaning: "1（系统路径不正确）".
inline std::string OpenCodeText(std::uint8_t Code) {
    return std::to_string(Code) + "（" + IcdllCodes::OpenCodeMeaning(Code) + "）";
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
    return "发卡失败 " + IcdllCodes::CardCodeText(Code);
}

// "读卡成功,卡号为:20152403151420", "读卡失败 7（是新卡）".
inline std::string ReadLine(std::uint8_t Code, std::int64_t CardNo) {
    if (Code == ICDLL_OK) return "读卡成功,卡号为:" + std::to_string(CardNo);
    return "读卡失败 " + IcdllCodes::CardCodeText(Code);
}

// "注销卡成功", "注销卡失败: 6（不是新卡）".
inline std::string EraseLine(std::uint8_t Code) {
    if (Code == ICDLL_OK) return "注销卡成功";
    return "注销卡失败: " + IcdllCodes::CardCodeText(Code);
}

}  // namespace CardResults
