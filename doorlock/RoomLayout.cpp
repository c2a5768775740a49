#include "doorlock/RoomLayout.h"

#include <algorithm>

#include "base/StrUtils.h"

namespace {

constexpr std::string_view DefaultLayout = "FRR,FFRR,BFFRR";
constexpr std::size_t MaxCodeDigits = 3;

std::size_t CountOf(const std::string& Pattern, char Letter) {
    return static_cast<std::size_t>(std::count(Pattern.begin(), Pattern.end(), Letter));
}

// Why Pattern cannot be used; empty when it can.
std::string PatternProblem(const std::string& Pattern) {
    if (Pattern.empty()) return "有一个空的格式";
    if (Pattern.find_first_not_of("BFR") != std::string::npos)
        return "格式 " + Pattern + " 中有 B、F、R 以外的字符";
    for (char letter : {'B', 'F', 'R'}) {
        const std::size_t first = Pattern.find(letter), count = CountOf(Pattern, letter);
        if (count == 0) continue;
        if (Pattern.find_first_not_of(letter, first) < Pattern.rfind(letter))
            return "格式 " + Pattern + " 中的 " + letter + " 没有连在一起";
        if (count > MaxCodeDigits)
            return "格式 " + Pattern + " 中的 " + letter + " 多于三个（卡上每个号码只有三位）";
    }
    if (CountOf(Pattern, 'F') == 0 || CountOf(Pattern, 'R') == 0) return "格式 " + Pattern + " 缺少 F 或 R";
    return "";
}

// The value's digits, zero-filled to Width; nothing when it has more.
std::optional<std::string> Filled(int Value, std::size_t Width) {
    std::string digits = std::to_string(Value);
    if (Value < 0 || digits.size() > Width) return std::nullopt;
    return std::string(Width - digits.size(), '0') + digits;
}

}  // namespace

bool IsBuildingCode(std::string_view Text) {
    return !Text.empty() && Text.size() <= MaxCodeDigits && std::all_of(Text.begin(), Text.end(), IsDigit);
}

TRoomLayout::TRoomLayout() : TRoomLayout(DefaultLayout) {}

TRoomLayout::TRoomLayout(std::string_view Text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = Text.find(',', start);
        const std::string pattern =
            Trim(Text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (std::string why = PatternProblem(pattern); !why.empty())
            throw std::invalid_argument("房号格式 '" + std::string(Text) + "' 不能用: " + why);
        for (const std::string& other : FPatterns)
            if (other.size() == pattern.size())
                throw std::invalid_argument("房号格式 '" + std::string(Text) + "' 不能用: " + other + " 和 " +
                                            pattern + " 一样长");
        FPatterns.push_back(pattern);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

std::optional<TRoomCodes> TRoomLayout::Split(std::string_view RoomNumber, std::string_view Building) const {
    const auto pattern = std::find_if(FPatterns.begin(), FPatterns.end(),
                                      [&](const std::string& p) { return p.size() == RoomNumber.size(); });
    if (pattern == FPatterns.end() || !std::all_of(RoomNumber.begin(), RoomNumber.end(), IsDigit))
        return std::nullopt;
    TRoomCodes codes;
    for (std::size_t i = 0; i < pattern->size(); ++i) {
        const char letter = (*pattern)[i];
        (letter == 'B' ? codes.Building : letter == 'F' ? codes.Floor : codes.Room) += RoomNumber[i];
    }
    if (codes.Building.empty()) codes.Building = std::string(Building);
    return codes;
}

std::optional<std::string> TRoomLayout::Join(std::optional<int> CardBuilding, int Floor, int Room,
                                             std::string_view Building) const {
    std::int32_t building = 0;
    const bool ownBuilding = !CardBuilding || (TryStrToInt(Building, building) && building == *CardBuilding);
    for (const std::string& pattern : FPatterns) {
        const std::size_t buildingDigits = CountOf(pattern, 'B');
        if (buildingDigits == 0 ? !ownBuilding : !CardBuilding) continue;
        const std::optional<std::string> b = buildingDigits == 0 ? "" : Filled(*CardBuilding, buildingDigits);
        const std::optional<std::string> f = Filled(Floor, CountOf(pattern, 'F'));
        const std::optional<std::string> r = Filled(Room, CountOf(pattern, 'R'));
        if (!b || !f || !r) continue;
        std::string number;
        std::size_t nextB = 0, nextF = 0, nextR = 0;
        for (char letter : pattern)
            number += letter == 'B' ? (*b)[nextB++] : letter == 'F' ? (*f)[nextF++] : (*r)[nextR++];
        return number;
    }
    return std::nullopt;
}

std::string TRoomLayout::Text() const {
    std::string text;
    for (const std::string& pattern : FPatterns) text += (text.empty() ? "" : ",") + pattern;
    return text;
}
