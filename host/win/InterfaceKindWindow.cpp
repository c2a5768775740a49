#include "host/win/InterfaceKindWindow.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<const TInterfaceKindWindow*> Kinds;
}  // namespace

void SetInterfaceKindWindows(std::span<const TInterfaceKindWindow* const> List) {
    Kinds.assign(List.begin(), List.end());
}

std::span<const TInterfaceKindWindow* const> InterfaceKindWindows() {
    return Kinds;
}

const TInterfaceKindWindow* FindInterfaceKindWindow(std::int32_t Number) {
    const auto found =
        std::find_if(Kinds.begin(), Kinds.end(), [&](auto* Kind) { return Kind->Number == Number; });
    return found == Kinds.end() ? nullptr : *found;
}
