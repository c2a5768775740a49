#pragma once
// The door-lock kind's row for the host: its port, handler and the IC card encoder as its device.

#include "host/InterfaceKind.h"

extern const TInterfaceKind DoorlockKind;
