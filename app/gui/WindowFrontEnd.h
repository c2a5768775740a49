#pragma once
// The desktop front end: step 5 of start-up initialises the windowing application and prepares the kinds
// of InterfaceKindWindows (set them first); Run shows the main window modally. Main thread only.

#include <memory>
#include <string>

#include "host/FrontEnd.h"

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv);

// The error that stopped the start (before or instead of the main window), in the application's error
// box; a windowing application is made for it when there is none yet. Nothing happens without a display.
void ShowStartError(int& argc, char** argv, const std::string& Error);
