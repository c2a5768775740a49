#include "app/KindList.h"
#include "host/win/InterfaceKindWindow.h"
// The window rows of the kinds that have one (KEYBRIDGE_KIND_ROWS), which the build writes from
// app/KindList.cmake.
#include "KindWindowRows.inc"

namespace {
const TInterfaceKindWindow* const KindWindows[] = {KEYBRIDGE_KIND_ROWS};
}  // namespace

std::span<const TInterfaceKindWindow* const> KindWindowList() {
    return KindWindows;
}
