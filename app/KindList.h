#pragma once
// The one list of the program's interface kinds: the only code that names every kind. The server
// (main), the test homes and the window fixtures take their kinds from here; a new kind is one folder
// and one entry in each list below.

#include <span>
#include <string>

struct TInterfaceKind;
struct TInterfaceKindWindow;

// The kinds' rows, in the order `keybridge --kind` lists them; the first is the default kind.
std::span<const TInterfaceKind* const> KindList();

// The names of KindList as a person reads a choice: "door-lock, police, member-card or hand-tag".
std::string KindChoiceText();

// The window rows of the same kinds, joined to KindList by their number (app/gui/KindWindowList.cpp: built
// only with the window).
std::span<const TInterfaceKindWindow* const> KindWindowList();
