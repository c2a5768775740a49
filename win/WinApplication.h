#pragma once
// The application of the Windows front ends: the common controls and the kit's own window classes, the
// font of the windows that are no dialog, and the main thread's jobs: only the main thread touches a
// window, so another thread hands it what is to be shown (a posted message). One object, made and
// destroyed on the main thread, living as long as any window of the program.

#include <windows.h>

#include <deque>
#include <functional>

#include "base/ThreadRules.h"

class TWinApplication {
public:
    TWinApplication();
    ~TWinApplication();
    TWinApplication(const TWinApplication&) = delete;
    TWinApplication& operator=(const TWinApplication&) = delete;

    // "MS Shell Dlg" at 8 points, the font that the dialogs take from their templates, for the main window
    // and its controls.
    static HFONT DialogFont();

    // Safe from any thread: Job runs on the main thread, at once when called there, otherwise from its
    // message loop (a modal form's too). Dropped when no application lives (any more).
    static void RunOnMainThread(std::function<void()> Job);
    // Safe from any thread: ends every message loop of the main thread (a modal form closes with Cancel),
    // as the system's stop request does.
    static void Quit();

private:
    static LRESULT CALLBACK JobWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
    void RunJobs();

    HWND FJobWindow;  // message-only; main thread
    HFONT FFont;
    TMutex FMutex;
    std::deque<std::function<void()>> FJobs GUARDED_BY(FMutex);
};

// A program of windows started from the Start menu or the Explorer has a console of its own, which would
// stand empty beside its window: this lets it go. A console it shares (a command prompt's) stays.
void LeaveOwnConsole();

// Pixels of a 96-dpi screen as pixels of this screen.
int ScalePixels(int Pixels);
