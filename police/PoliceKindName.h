#pragma once
// The police kind's number and names, for the server's row and for the tools that drive its device.

#include "base/KindName.h"

inline constexpr TKindName PoliceKindName{.Number = 2, .Name = "police"};
