#pragma once
// The program's interface kinds, in the order of the one list of kinds, app/KindList.cmake (the first is
// the default): the only code that names every kind, through the rows that each kind's folder names to
// the build. The server (main), the test homes and the window fixtures take their kinds from here.

#include <span>
#include <string>

struct TInterfaceKind;
struct TInterfaceKindWindow;

// The kinds' rows, in the order `keybridge --kind` lists them; the first is the default kind.
std::span<const TInterfaceKind* const> KindList();

// The names of KindList as a person reads a choice: "door-lock, police, member-card or hand-tag".
std::string KindChoiceText();

// The window rows of the kinds that have one, in the same order, joined to KindList by their number
// (app/gui/KindWindowList.cpp: built only with the window). A kind without one runs with an empty title
// and no Options or Test of its own.
std::span<const TInterfaceKindWindow* const> KindWindowList();
