#pragma once
// The hand-tag kind's number and names, for the server's row and for the tools that drive its device.

#include "base/KindName.h"

inline constexpr TKindName HandKindName{.Number = 4, .Name = "hand-tag", .FormerName = "hand"};
