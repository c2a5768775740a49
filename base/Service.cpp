// What every system's service seam shares: instance names.

#include "base/Service.h"

#include "base/StrUtils.h"

namespace Service {

namespace {

constexpr std::size_t MaxInstanceLength = 32;

bool IsInstanceCharacter(char C) {
    return IsDigit(C) || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '-' || C == '_';
}

}  // namespace

std::optional<std::string> InstanceProblem(std::string_view Instance) {
    if (Instance.size() > MaxInstanceLength)
        return "实例名 '" + std::string(Instance) + "' 太长（最多 " + std::to_string(MaxInstanceLength) +
               " 个字符）";
    for (const char c : Instance) {
        if (!IsInstanceCharacter(c))
            return "实例名 '" + std::string(Instance) + "' 只能由字母、数字、'-' 和 '_' 组成";
    }
    return std::nullopt;
}

std::string ServiceName(const TProgram& Program, std::string_view Instance) {
    return Instance.empty() ? Program.Name : Program.Name + "@" + std::string(Instance);
}

std::string InstanceOption(std::string_view Instance) {
    return Instance.empty() ? std::string() : " --name " + std::string(Instance);
}

}  // namespace Service
