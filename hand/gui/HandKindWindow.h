#pragma once
// The hand-tag kind's row for the main window: its title, Options and Test.

#include "host/gui/InterfaceKindWindow.h"

extern const TInterfaceKindWindow HandKindWindow;
