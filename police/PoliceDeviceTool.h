#pragma once
// The police kind's row for the virtual-device tool.

#include "base/DeviceTool.h"

extern const TDeviceTool PoliceDeviceTool;
