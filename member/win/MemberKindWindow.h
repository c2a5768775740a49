#pragma once
// The member-card kind's row for the native Windows window: its device's folder dialog and its test
// dialog.

#include "host/win/InterfaceKindWindow.h"

extern const TInterfaceKindWindow MemberKindWindow;
