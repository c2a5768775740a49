#include "host/RequestContext.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/ThreadRules.h"
#include "host/WriteLog.h"

namespace {

thread_local const TRequestContext* Current = nullptr;
thread_local TRequestScope* CurrentScope = nullptr;

TMutex WorkMutex;
std::condition_variable_any WorkDone;
int WorkCount GUARDED_BY(WorkMutex) = 0;

std::atomic<bool> LeftRunning{false};

}  // namespace

TRequestScope::TRequestScope(const TRequestContext& Context) : FOuter(Current), FOuterScope(CurrentScope) {
    Current = &Context;
    CurrentScope = this;
}

TRequestScope::~TRequestScope() {
    Current = FOuter;
    CurrentScope = FOuterScope;
}

const TRequestContext* CurrentRequest() {
    return Current;
}

bool RequestStoreBudgetSpent() {
    return CurrentScope != nullptr && CurrentScope->FStoreBudgetSpent;
}

void SpendRequestStoreBudget() {
    if (CurrentScope != nullptr) CurrentScope->FStoreBudgetSpent = true;
}

void CheckRequestMayDriveDevice() {
    if (Current != nullptr && Current->Stopping()) throw ERequestAbandoned("程序正在停止，请求没有执行");
}

TActiveWork::TActiveWork() {
    const TLock lock(WorkMutex);
    ++WorkCount;
}

TActiveWork::~TActiveWork() {
    const TLock lock(WorkMutex);
    if (--WorkCount == 0) WorkDone.notify_all();
}

bool TActiveWork::WaitNone(std::chrono::milliseconds Timeout) {
    TLock lock(WorkMutex);
    return WorkDone.wait_for(lock, Timeout, []() REQUIRES(WorkMutex) { return WorkCount == 0; });
}

void NoteWorkLeftRunning() {
    LeftRunning = true;
}

bool WorkLeftRunning() {
    return LeftRunning;
}

void EndIfWorkRemains() {
    if (TActiveWork::WaitNone(std::chrono::milliseconds(500))) return;
    const std::string line = "停止超时：仍有操作没有结束，程序直接退出";
    WriteLog(line);
    std::cerr << "keybridge: " << line << std::endl;
    std::cout.flush();
    FinishLog();
    std::_Exit(1);
}
