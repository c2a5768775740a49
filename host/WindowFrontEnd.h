#pragma once
// The desktop front end: step 5 of start-up initialises the windowing application and prepares the kinds
// of InterfaceKindWindows (set them first); Run shows the main window modally. Main thread only.

#include <memory>

#include "host/FrontEnd.h"

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd(int& argc, char** argv);
