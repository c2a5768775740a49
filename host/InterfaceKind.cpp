/*
 * Holds the program's list of interface kinds and finds a row by number or exact name, scanning in
 * list order and giving null when none matches.
 */
#include "host/InterfaceKind.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<const TInterfaceKind*> Kinds;
}  // namespace

void SetInterfaceKinds(std::span<const TInterfaceKind* const> List) {
    // Copies the pointers, not the rows, and replaces any earlier list.
    Kinds.assign(List.begin(), List.end());
}

const TInterfaceKind* FindInterfaceKind(std::int32_t Number) {
    const auto found =
        std::find_if(Kinds.begin(), Kinds.end(), [&](auto* Kind) { return Kind->Number == Number; });
    return found == Kinds.end() ? nullptr : *found;
}

const TInterfaceKind* FindInterfaceKind(std::string_view Name) {
    const auto found =
        std::find_if(Kinds.begin(), Kinds.end(), [&](auto* Kind) { return Kind->Name == Name; });
    return found == Kinds.end() ? nullptr : *found;
}
