#include "host/WriteLog.h"

#include "host/LogFileUnit.h"
#include "host/ProcessState.h"

namespace {
thread_local TLogCapture* Capture = nullptr;

void WriteToLog(const std::string& Text) {
    if (LogFile != nullptr) LogFile->WriteLog(Text);
}
}  // namespace

void WriteLog(const std::string& Text) {
    if (Capture != nullptr) {
        Capture->FLines.push_back(Text);
        if (Capture->FMode == TLogCapture::Divert) return;
    }
    WriteToLog(Text);
}

void AwaitOwnLogEntries() {
    if (LogFile != nullptr) LogFile->AwaitOwnEntries();
}

void FinishLog() {
    if (LogFile != nullptr) LogFile->Finish();
}

TLogCapture::TLogCapture(TMode Mode) : FMode(Mode), FOuter(Capture) {
    Capture = this;
}

TLogCapture::~TLogCapture() {
    if (FActive) Capture = FOuter;
}

void TLogCapture::Release() {
    if (!FActive) return;
    FActive = false;
    Capture = FOuter;
    if (FMode == Divert)
        for (const std::string& line : FLines) WriteLog(line);
}
