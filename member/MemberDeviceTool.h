#pragma once
// The member-card kind's row for the virtual-device tool.

#include "base/DeviceTool.h"

extern const TDeviceTool MemberDeviceTool;
