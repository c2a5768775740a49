#pragma once
// A kind's names, without any of its code: what the server's kind rows and the tools that drive a kind's
// device share. Each kind's folder defines its own as a constant.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TKindName {
    std::int32_t Number;               // the value of InterfaceKind
    std::string_view Name;             // as `keybridge --kind` and `virtual-device` take it
    std::string_view FormerName = {};  // an earlier name of its device that virtual-device still takes

    bool IsCalled(std::string_view Word) const {
        return Word == Name || (!FormerName.empty() && Word == FormerName);
    }
};

// The words as a person reads a choice: "a", "a 或 b", "a、b 或 c".
inline std::string ChoiceText(const std::vector<std::string_view>& Words) {
    std::string text;
    for (std::size_t i = 0; i < Words.size(); ++i) {
        if (i > 0) text += i + 1 == Words.size() ? " 或 " : "、";
        text += Words[i];
    }
    return text;
}
