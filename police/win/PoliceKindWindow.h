#pragma once
// The police kind's row for the native Windows window: its device's folder dialog.

#include "host/win/InterfaceKindWindow.h"

extern const TInterfaceKindWindow PoliceKindWindow;
