#pragma once

// What an entry procedure runs once the devices are registered: the main window shown modally, or the
// headless service loop. Run returns when the program should shut down.
class TFrontEnd {
public:
    virtual ~TFrontEnd() = default;
    virtual void Run() = 0;
};
