#pragma once

#include <string>

// Where the listener's start and stop lines go: the main window's memo, or standard output when
// headless. Called on the main thread only.
class TStatusSink {
public:
    virtual ~TStatusSink() = default;
    virtual void AppendStatusLine(const std::string& Line) = 0;
};
