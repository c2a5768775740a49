#pragma once
// Every message box and error box of the Windows front ends goes through here: a box with one OK button,
// its caption (the application title when empty) and its icon, modal over its owner. Tests record what
// would have been shown instead of showing it. Main thread only.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "base/FormReply.h"

// The application title: the caption of the error box and of a box without one of its own.
void SetApplicationTitle(const std::string& Title);
const std::string& ApplicationTitle();

// A modal box with one OK button over Owner (null: over every window of the program).
void ShowMessageBox(HWND Owner, const TFormMessage& Box);
// The application's error box: the application title as caption, the error icon.
void ShowErrorBox(HWND Owner, const std::string& Text);
// The boxes that a form's logic gives back, one after the other.
void ShowBoxes(HWND Owner, const std::vector<TFormMessage>& Boxes);

// Runs Handler and shows an error it raises in the error box over Owner; false when it raised one. Every
// handler that a window calls goes through this: no exception may cross the system's window procedures.
bool RunGuarded(HWND Owner, const std::function<void()>& Handler);

// While an object of this class exists, boxes are recorded here instead of being shown: Caption is the
// one the box would have had (the application title for none of its own).
class TMessageRecorder {
public:
    TMessageRecorder();
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    const std::vector<TFormMessage>& Shown() const { return FShown; }
    void Clear() { FShown.clear(); }

private:
    friend void ShowMessageBox(HWND, const TFormMessage&);
    std::vector<TFormMessage> FShown;
    TMessageRecorder* FOuter;
};
