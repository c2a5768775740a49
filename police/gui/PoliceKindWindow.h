#pragma once
// The police kind's row for the Qt window: its option dialog.

#include "host/gui/InterfaceKindWindow.h"

extern const TInterfaceKindWindow PoliceKindWindow;
