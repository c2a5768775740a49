#pragma once
// The door-lock kind's row for the Qt window: its option dialog and test dialog.

#include "host/gui/InterfaceKindWindow.h"

extern const TInterfaceKindWindow DoorlockKindWindow;
