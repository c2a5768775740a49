#include "win/MessageBoxes.h"

#include <exception>

#include "base/ThreadRules.h"
#include "win/WinText.h"

namespace {
std::string Title;
TMessageRecorder* Recorder = nullptr;

UINT IconStyle(TMessageIcon Icon) {
    switch (Icon) {
        case TMessageIcon::Information:
            return MB_ICONINFORMATION;
        case TMessageIcon::Error:
            return MB_ICONERROR;
        case TMessageIcon::None:
            break;
    }
    return 0;
}
}  // namespace

void SetApplicationTitle(const std::string& Text) {
    AssertMainThread();
    Title = Text;
}

const std::string& ApplicationTitle() {
    AssertMainThread();
    return Title;
}

void ShowMessageBox(HWND Owner, const TFormMessage& Box) {
    AssertMainThread();
    TFormMessage shown = Box;
    if (shown.Caption.empty()) shown.Caption = Title;
    if (Recorder != nullptr) {
        Recorder->FShown.push_back(std::move(shown));
        return;
    }
    // Without an owner the box is modal to every window of the thread.
    const UINT modality = Owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL;
    MessageBoxW(Owner, Wide(shown.Text).c_str(), Wide(shown.Caption).c_str(),
                MB_OK | modality | IconStyle(shown.Icon));
}

void ShowErrorBox(HWND Owner, const std::string& Text) {
    ShowMessageBox(Owner, ErrorBox(Text));
}

void ShowBoxes(HWND Owner, const std::vector<TFormMessage>& Boxes) {
    for (const TFormMessage& box : Boxes) ShowMessageBox(Owner, box);
}

bool RunGuarded(HWND Owner, const std::function<void()>& Handler) {
    std::vector<TFormMessage> boxes;
    const bool ran = RunCaught(boxes, Handler);
    ShowBoxes(Owner, boxes);
    return ran;
}

TMessageRecorder::TMessageRecorder() : FOuter(Recorder) {
    AssertMainThread();
    Recorder = this;
}

TMessageRecorder::~TMessageRecorder() {
    Recorder = FOuter;
}
