#pragma once
// The desktop front end: it initialises the windowing application (start-up step 5, taken first, so that
// a missing display ends the program with exit code 2 and a line that says so before anything has
// started) and prepares the kinds of InterfaceKindWindows (set them first); Run shows the main window
// modally. Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "host/FrontEnd.h"

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv);

// The error that stopped the start (before or instead of the main window), in the application's error
// box over the front end's application, with the title Title of the interface kind as the window would
// have had it. Nothing happens on a platform that shows nothing (offscreen).
void ShowStartError(const std::string& Error, std::string_view Title);
