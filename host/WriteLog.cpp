#include "host/WriteLog.h"

#include "host/LogFileUnit.h"
#include "host/ProcessState.h"

void WriteLog(const std::string& Text) {
    if (LogFile != nullptr) LogFile->WriteLog(Text);
}

void AwaitOwnLogEntries() {
    if (LogFile != nullptr) LogFile->AwaitOwnEntries();
}

void FinishLog() {
    if (LogFile != nullptr) LogFile->Finish();
}
