#pragma once
// One row per interface kind for the window: its title and what its Options and Test actions do. Each
// kind's folder provides its row; the program's main lists them and the main window walks them. Main
// thread only.

#include <cstdint>
#include <span>

#include <QString>

class QWidget;

struct TInterfaceKindWindow {
    std::int32_t Number;  // the value of InterfaceKind
    const char* Title;    // UTF-8: the window's and the application's title; the About box names it too
    // Gives the kind's device what it needs of the window (the dialog behind its ShowOptions).
    void (*Prepare)();
    // The Options action, after the password: the registered device's options; nothing without one.
    void (*Options)();
    // The Test action: the registered device's test; nothing without one.
    void (*Test)(QWidget* MainWindow);
};

void SetInterfaceKindWindows(std::span<const TInterfaceKindWindow* const> Kinds);
std::span<const TInterfaceKindWindow* const> InterfaceKindWindows();
// The row of a kind, or null when this program has none for it.
const TInterfaceKindWindow* FindInterfaceKindWindow(std::int32_t Number);
// Its title, or empty.
QString InterfaceTitle(std::int32_t Number);
