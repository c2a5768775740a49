#pragma once
// The native Windows front end, as app/gui/WindowFrontEnd.h is the Qt one: it prepares the kinds of
// InterfaceKindWindows (set them first), and Run shows the main window modally. Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "host/FrontEnd.h"

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv);

// The error that stopped the start (before or instead of the main window), in the application's error
// box, with the title Title of the interface kind as the window would have had it.
void ShowStartError(const std::string& Error, std::string_view Title);
