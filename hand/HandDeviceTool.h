#pragma once
// The hand-tag kind's row for the virtual-device tool.

#include "base/DeviceTool.h"

extern const TDeviceTool HandDeviceTool;
