#pragma once
// A status line, a control of the kit's own: each line of its text is cut with "…" to the control's
// width, and the whole text is its tooltip, so that no text widens a window; a problem is shown in red.
// The Windows counterpart of the Qt kit's elided label. Main thread only.

#include <windows.h>

#include <string>
#include <vector>

// The control's window class; TWinApplication registers it.
inline constexpr const wchar_t* StatusLineClass = L"KeybridgeStatusLine";
void RegisterStatusLineClass();

// Shows Text, line by line ("\n" between them); ToolTip (Text when empty) is what the tooltip says.
void SetStatusLineText(HWND Line, const std::string& Text, const std::string& ToolTip = {});
// In red, as a problem, or in the usual colour.
void ShowStatusLineAsProblem(HWND Line, bool Problem);

// What the control holds and shows, for the window that lays it out and for tests.
std::string StatusLineText(HWND Line);
std::string StatusLineToolTip(HWND Line);
bool StatusLineIsProblem(HWND Line);
// Each line as it is drawn at the control's width now.
std::vector<std::string> StatusLineShown(HWND Line);
// The height of Lines lines in the control's font, and the width of its longest line.
int StatusLineHeight(HWND Line, int Lines);
int StatusLineTextWidth(HWND Line);
