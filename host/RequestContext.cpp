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

// The work that is still running. Never destroyed: a thread left running at exit (a device call past
// its limit) may still end its work while the exit handlers run.
struct TWork {
    TMutex Mutex;
    std::condition_variable_any Done;
    int Count GUARDED_BY(Mutex) = 0;
};
TWork& Work() {
    static TWork* const work = new TWork;
    return *work;
}

std::atomic<bool> LeftRunning{false};

}  // namespace

TRequestScope::TRequestScope(const TRequestContext& Context) : FOuter(Current), FOuterScope(CurrentScope) {
    Current = &Context;
    CurrentScope = this;
}

TRequestScope::~TRequestScope() {
    AwaitOwnLogEntries();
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

bool TDeviceTurnClaim::Wait() {
    TState working = TState::Working;
    return FState.compare_exchange_strong(working, TState::Waiting) || working != TState::Cut;
}

bool TDeviceTurnClaim::Start() {
    TState waiting = TState::Waiting;
    return FState.compare_exchange_strong(waiting, TState::Started) || waiting != TState::Cut;
}

void TDeviceTurnClaim::EndWait() {
    TState waiting = TState::Waiting;
    FState.compare_exchange_strong(waiting, TState::Working);
}

bool TDeviceTurnClaim::Cut() {
    TState waiting = TState::Waiting;
    return FState.compare_exchange_strong(waiting, TState::Cut);
}

void CheckRequestMayDriveDevice() {
    if (Current == nullptr) return;
    if (Current->Stopping()) throw ERequestAbandoned("程序正在停止，请求没有执行");
    (void)Current->PeerGone();  // only looked at: the device's gate decides
}

TActiveWork::TActiveWork() {
    TWork& work = Work();
    const TLock lock(work.Mutex);
    ++work.Count;
}

TActiveWork::~TActiveWork() {
    TWork& work = Work();
    const TLock lock(work.Mutex);
    if (--work.Count == 0) work.Done.notify_all();
}

bool TActiveWork::WaitNone(std::chrono::milliseconds Timeout) {
    TWork& work = Work();
    TLock lock(work.Mutex);
    return work.Done.wait_for(lock, Timeout, [&work]() REQUIRES(work.Mutex) { return work.Count == 0; });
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
