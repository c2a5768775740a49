/*
 * Fixes which interface kinds the program has and in what order, and offers them as a span of rows
 * and as a text of their names.
 */
#include "host/KindList.h"

#include <string_view>
#include <vector>

#include "doorlock/DoorlockInterfaceUnit.h"
#include "hand/HandInterfaceUnit.h"
#include "host/InterfaceKindUnit.h"
#include "host/KindName.h"
#include "member/MemberInterfaceUnit.h"
#include "police/PoliceInterfaceUnit.h"

namespace {
const TInterfaceKind* const Kinds[] = {&DoorlockKind, &PoliceKind, &MemberKind, &HandKind};
}  // namespace

std::span<const TInterfaceKind* const> KindList() {
    return Kinds;
}

std::string KindChoiceText() {
    std::vector<std::string_view> names;
    // Built from Kinds, so an added row appears here too.
    for (const TInterfaceKind* kind : Kinds) names.push_back(kind->Name);
    return ChoiceText(names);
}
