/*
 * Lists the window row of each interface kind, in the same order as Kinds in host/KindList.cpp, as
 * a span over a static array.
 */
#include "doorlock/DoorlockKindWindow.h"
#include "hand/HandKindWindow.h"
#include "host/InterfaceKindWindow.h"
#include "host/KindList.h"
#include "member/MemberKindWindow.h"
#include "police/PoliceKindWindow.h"

namespace {
const TInterfaceKindWindow* const KindWindows[] = {&DoorlockKindWindow, &PoliceKindWindow, &MemberKindWindow,
                                                   &HandKindWindow};
}  // namespace

std::span<const TInterfaceKindWindow* const> KindWindowList() {
    return KindWindows;
}
