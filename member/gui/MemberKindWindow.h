#pragma once
// The member-card kind's row for the Qt window: its option dialog and test dialog.

#include "host/gui/InterfaceKindWindow.h"

extern const TInterfaceKindWindow MemberKindWindow;
