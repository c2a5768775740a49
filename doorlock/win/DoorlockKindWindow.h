#pragma once
// The door-lock kind's row for the native Windows window: its option dialog and test dialog.

#include "host/win/InterfaceKindWindow.h"

extern const TInterfaceKindWindow DoorlockKindWindow;
