#pragma once
// One row per interface kind for the native Windows window, as host/gui/InterfaceKindWindow.h is for the
// Qt one: what the kind's device needs of the window, and the kind's test dialog. (Its title and what
// Options and Test do are the kind's core row, host/InterfaceKind.h.) Each kind's win/ folder provides its
// row; the program's main lists them and the main window walks them. Main thread only.

#include <windows.h>

#include <cstdint>
#include <span>

struct TInterfaceKindWindow {
    std::int32_t Number;  // the value of InterfaceKind
    // Gives the kind's device what it needs of the window (the dialog behind its ShowOptions).
    void (*Prepare)();
    // The kind's test dialog, modal, over the main window; the Test action opens it when the kind's core
    // row says so.
    void (*ShowTestForm)(HWND MainWindow);
};

void SetInterfaceKindWindows(std::span<const TInterfaceKindWindow* const> Kinds);
std::span<const TInterfaceKindWindow* const> InterfaceKindWindows();
// The row of a kind, or null when this program has none for it.
const TInterfaceKindWindow* FindInterfaceKindWindow(std::int32_t Number);
