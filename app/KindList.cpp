#include "app/KindList.h"

#include <string_view>
#include <vector>

#include "base/KindName.h"
#include "host/InterfaceKind.h"
// The kinds' rows (KEYBRIDGE_KIND_ROWS), which the build writes from app/KindList.cmake.
#include "KindRows.inc"

namespace {
const TInterfaceKind* const Kinds[] = {KEYBRIDGE_KIND_ROWS};
}  // namespace

std::span<const TInterfaceKind* const> KindList() {
    return Kinds;
}

std::string KindChoiceText() {
    std::vector<std::string_view> names;
    for (const TInterfaceKind* kind : Kinds) names.push_back(kind->Name);
    return ChoiceText(names);
}
