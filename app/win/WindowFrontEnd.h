#pragma once
// The native Windows front end, as app/gui/WindowFrontEnd.h is the Qt one: it prepares the kinds of
// InterfaceKindWindows (set them first), and Run shows the main window modally. Main thread only.

#include <memory>
#include <string>

#include "host/FrontEnd.h"

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv);

// The error that stopped the start (before or instead of the main window), in the application's error
// box.
void ShowStartError(const std::string& Error);
