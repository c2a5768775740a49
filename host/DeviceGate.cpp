#include "host/DeviceGate.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "host/RequestContext.h"
#include "host/WriteLog.h"

namespace {
// How often a caller waiting for its turn looks whether its peer has gone or the program stops.
constexpr auto RecheckInterval = std::chrono::milliseconds(100);

// "20" for 20 s, "1.5" for 1500 ms.
std::string SecondsText(std::chrono::milliseconds Limit) {
    const long long ms = Limit.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
    return text;
}

thread_local std::optional<std::chrono::steady_clock::time_point> TurnDeadline;
}  // namespace

void TLateCall::WhenDone(std::function<void(std::exception_ptr Error)> Then) {
    std::unique_lock lock(FMutex);
    FThen.push_back(std::move(Then));
    if (!FDone || FRunning) return;  // the running thread, or the one Finish starts, takes it
    FRunning = true;
    Drain(lock);
}

void TLateCall::Finish(std::exception_ptr Error) {
    std::unique_lock lock(FMutex);
    FDone = true;
    FError = std::move(Error);
    if (FThen.empty()) return;
    FRunning = true;
    lock.unlock();
    // Not on the device's thread: the continuations may take a while (the record store), and the device
    // serves the next caller meanwhile. The work keeps the process-wide services alive until it ends.
    std::thread([self = shared_from_this(), work = std::make_shared<TActiveWork>()] {
        std::unique_lock drainLock(self->FMutex);
        self->Drain(drainLock);
    }).detach();
}

void TLateCall::Drain(std::unique_lock<std::mutex>& Lock) {
    while (!FThen.empty()) {
        std::function<void(std::exception_ptr)> then = std::move(FThen.front());
        FThen.erase(FThen.begin());
        Lock.unlock();
        try {
            then(FError);
        } catch (const std::exception& e) {  // nobody above this to take it
            WriteLog(e.what());
        }
        Lock.lock();
    }
    FRunning = false;
}

TTurnDeadline::TTurnDeadline(std::chrono::steady_clock::time_point Deadline) : FOuter(TurnDeadline) {
    TurnDeadline = Deadline;
}

TTurnDeadline::~TTurnDeadline() {
    TurnDeadline = FOuter;
}

std::optional<std::chrono::steady_clock::time_point> TTurnDeadline::Current() {
    return TurnDeadline;
}

struct TDeviceGate::TState {
    std::mutex Mutex;
    // One signal per kind of waiter, so that a change wakes only those it concerns: the device's thread
    // waits for a job, the caller whose call runs for its end, the other callers for their turn.
    std::condition_variable JobGiven;
    std::condition_variable JobDone;
    std::condition_variable TurnFree;
    bool Held = false;                // a caller has the device, from its turn until its call has returned
    std::shared_ptr<TLateCall> Late;  // set when the running call's caller gave up waiting for it
    bool Stop = false;
    std::function<void()> Job;  // handed to the device's thread
    std::exception_ptr Error;   // of the last job
    bool Finished = false;      // the last job has returned
    std::thread Thread;
};

TDeviceGate::TDeviceGate(std::string Name, std::chrono::milliseconds Limit)
    : FState(std::make_shared<TState>()), FName(std::move(Name)), FLimit(Limit) {
    FState->Thread = std::thread([State = FState, Name = FName] {
        std::unique_lock lock(State->Mutex);
        for (;;) {
            State->JobGiven.wait(lock, [&] { return State->Job || State->Stop; });
            if (!State->Job) return;
            std::function<void()> job = std::move(State->Job);
            State->Job = nullptr;
            lock.unlock();
            // Until a late call's continuations have work of their own: the services stay meanwhile.
            const TActiveWork work;
            std::exception_ptr error;
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            State->Error = error;
            State->Finished = true;
            const std::shared_ptr<TLateCall> late = std::exchange(State->Late, nullptr);
            if (late) {  // nobody waits for this one: the device is free again
                State->Held = false;
                State->TurnFree.notify_all();
                lock.unlock();
                WriteLog(Name + "的超时操作已经结束");
                late->Finish(error);
                lock.lock();
            } else {
                State->JobDone.notify_one();
            }
        }
    });
}

TDeviceGate::~TDeviceGate() {
    std::unique_lock lock(FState->Mutex);
    FState->Stop = true;
    FState->JobGiven.notify_all();
    const bool running = FState->Held;
    lock.unlock();
    if (running)
        FState->Thread.detach();  // a late call: it ends on its own and keeps the state alive
    else
        FState->Thread.join();
}

void TDeviceGate::RunJob(std::function<void()> Job) {
    auto turnDeadline = std::chrono::steady_clock::now() + FLimit;
    if (const auto shared = TTurnDeadline::Current(); shared && *shared < turnDeadline)
        turnDeadline = *shared;
    const TRequestContext* request = CurrentRequest();
    TState& state = *FState;
    std::unique_lock lock(state.Mutex);
    // A caller that gives up while the device is free passes on the wake-up it may have taken.
    auto passTurn = [&] {
        if (!state.Held) state.TurnFree.notify_one();
    };
    // Logs outside the lock, then gives the error to throw.
    auto fail = [&](const std::string& Why, std::shared_ptr<TLateCall> Late = nullptr) -> EDeviceUnavailable {
        passTurn();
        lock.unlock();
        WriteLog(Why);
        return EDeviceUnavailable(Why, std::move(Late));
    };
    const std::string limit = SecondsText(FLimit);
    for (;;) {
        if (state.Held && state.Late != nullptr) throw fail(FName + "仍在执行一个超时的操作，请求没有执行");
        if (request != nullptr && request->Stopping()) {
            passTurn();
            lock.unlock();
            CheckRequestMayDriveDevice();  // throws
        }
        if (request != nullptr && request->PeerGone()) throw fail("PMS 已经断开连接，请求没有执行");
        if (!state.Held) break;
        if (std::chrono::steady_clock::now() >= turnDeadline)
            throw fail("等待" + FName + "超过 " + limit + " 秒，请求没有执行");
        state.TurnFree.wait_until(lock,
                                  std::min(turnDeadline, std::chrono::steady_clock::now() + RecheckInterval));
    }
    state.Held = true;
    state.Finished = false;
    state.Job = std::move(Job);
    state.JobGiven.notify_one();
    // A call that has started gets the whole limit, however long its turn took: cutting it short would
    // answer a card that the encoder is about to write as failed.
    const auto callDeadline = std::chrono::steady_clock::now() + FLimit;
    if (!state.JobDone.wait_until(lock, callDeadline, [&] { return state.Finished; })) {
        state.Late = std::make_shared<TLateCall>();
        throw fail(FName + "在 " + limit + " 秒内没有应答", state.Late);
    }
    state.Held = false;
    state.TurnFree.notify_one();  // the next caller; each waiter also looks again every RecheckInterval
    if (state.Error) std::rethrow_exception(std::exchange(state.Error, nullptr));
}
