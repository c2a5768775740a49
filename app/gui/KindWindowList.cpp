#include "app/KindList.h"
#include "doorlock/gui/DoorlockKindWindow.h"
#include "hand/gui/HandKindWindow.h"
#include "host/gui/InterfaceKindWindow.h"
#include "member/gui/MemberKindWindow.h"
#include "police/gui/PoliceKindWindow.h"

namespace {
const TInterfaceKindWindow* const KindWindows[] = {&DoorlockKindWindow, &PoliceKindWindow, &MemberKindWindow,
                                                   &HandKindWindow};
}  // namespace

std::span<const TInterfaceKindWindow* const> KindWindowList() {
    return KindWindows;
}
