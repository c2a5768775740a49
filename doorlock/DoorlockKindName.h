#pragma once
// The door-lock kind's number and name, for the server's row and its command line.

#include "base/KindName.h"

inline constexpr TKindName DoorlockKindName{.Number = 1, .Name = "door-lock"};
