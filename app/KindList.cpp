#include "app/KindList.h"

#include <string_view>
#include <vector>

#include "base/KindName.h"
#include "doorlock/DoorlockInterface.h"
#include "hand/HandInterface.h"
#include "host/InterfaceKind.h"
#include "member/MemberInterface.h"
#include "police/PoliceInterface.h"

namespace {
const TInterfaceKind* const Kinds[] = {&DoorlockKind, &PoliceKind, &MemberKind, &HandKind};
}  // namespace

std::span<const TInterfaceKind* const> KindList() {
    return Kinds;
}

std::string KindChoiceText() {
    std::vector<std::string_view> names;
    for (const TInterfaceKind* kind : Kinds) names.push_back(kind->Name);
    return ChoiceText(names);
}
