#pragma once
// The member-card kind's number and names, for the server's row and for the tools that drive its device.

#include "base/KindName.h"

inline constexpr TKindName MemberKindName{.Number = 3, .Name = "member-card", .FormerName = "member"};
