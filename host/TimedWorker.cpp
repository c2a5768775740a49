#include "host/TimedWorker.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

void TJobEnd::WhenDone(std::function<void(std::exception_ptr Error)> Then) {
    std::unique_lock lock(FMutex);
    FThen.push_back(std::move(Then));
    if (!FDone || FRunning) return;  // the thread that runs them, or the one that finishes the job, takes it
    FRunning = true;
    Drain(lock);
}

bool TJobEnd::Done() const {
    std::lock_guard lock(FMutex);
    return FDone;
}

void TJobEnd::Finish(std::exception_ptr Error) {
    std::unique_lock lock(FMutex);
    FDone = true;
    FError = std::move(Error);
    if (FRunning) return;
    FRunning = true;
    Drain(lock);
}

void TJobEnd::Drain(std::unique_lock<std::mutex>& Lock) {
    while (!FThen.empty()) {
        std::function<void(std::exception_ptr)> then = std::move(FThen.front());
        FThen.erase(FThen.begin());
        Lock.unlock();
        try {
            then(FError);
        } catch (...) {  // nobody above this to take it
        }
        Lock.lock();
    }
    FRunning = false;
}

struct TTimedWorker::TJob {
    enum class TStage { Queued, Running, Ended, Dropped };

    std::function<void()> Body;
    TClock::time_point Deadline = TClock::time_point::max();
    bool TurnAtOnce = false;  // the worker was idle when it was queued: no deadline for the turn
    bool Waited = false;      // a caller waits for it (not posted)
    TStage Stage = TStage::Queued;
    TClock::time_point Started{};
    std::exception_ptr Error;         // what it threw, once Ended
    std::shared_ptr<TJobEnd> End;     // set when its caller stopped waiting while it ran
    std::condition_variable Changed;  // its caller's: the job has started, ended or been dropped
};

struct TTimedWorker::TState {
    std::mutex Mutex;
    std::condition_variable Work;         // the thread's: a job, a wake or the stop
    std::condition_variable NoneRunning;  // for WaitNoneRunning
    std::deque<std::shared_ptr<TJob>> Queue;
    std::shared_ptr<TJob> Running;
    bool IdleRunning = false;
    bool Stop = false;
    bool WakePending = false;  // Wake was called while Idle ran
    std::thread Thread;
    std::function<TClock::time_point()> Idle;
    TClock::time_point NextIdle = TClock::time_point::min();  // at once

    // A job that outlived its caller is on the thread: the resource is busy until it returns.
    bool LateRunning() const { return Running != nullptr && Running->End != nullptr; }

    void Remove(const std::shared_ptr<TJob>& Job) { Queue.erase(std::find(Queue.begin(), Queue.end(), Job)); }

    // The thread's loop, until Stop: queued jobs first, back to back, then Idle when its time has come.
    void Serve(std::unique_lock<std::mutex>& Lock) {
        for (;;) {
            if (Stop) return;
            if (!Queue.empty()) {
                std::shared_ptr<TJob> job = std::move(Queue.front());
                Queue.pop_front();
                const auto now = TClock::now();
                if (job->Waited && !job->TurnAtOnce && now >= job->Deadline) {
                    job->Stage = TJob::TStage::Dropped;
                    job->Changed.notify_one();
                    continue;
                }
                RunJob(Lock, job, now);
                continue;
            }
            if (Idle && TClock::now() >= NextIdle) {
                RunIdle(Lock);
                continue;
            }
            if (Idle && NextIdle != TClock::time_point::max())
                Work.wait_until(Lock, NextIdle);
            else
                Work.wait(Lock);
        }
    }

    void RunJob(std::unique_lock<std::mutex>& Lock, const std::shared_ptr<TJob>& Job,
                TClock::time_point Now) {
        Job->Stage = TJob::TStage::Running;
        Job->Started = Now;
        Running = Job;  // its caller sees it when its wait for the turn ends: no wake-up for the start
        Lock.unlock();
        std::exception_ptr error;
        try {
            Job->Body();
        } catch (...) {
            error = std::current_exception();
        }
        Job->Body = nullptr;  // what it holds goes now, not with the last owner of the job
        Lock.lock();
        Job->Stage = TJob::TStage::Ended;
        Running = nullptr;
        const std::shared_ptr<TJobEnd> end = Job->End;
        // The error goes whole to whoever takes it (the caller, or the job's end), so that no other thread
        // keeps a share of the exception (libstdc++ counts its owners where ThreadSanitizer cannot see).
        if (end == nullptr) Job->Error = std::move(error);
        Lock.unlock();
        NoneRunning.notify_all();
        if (end != nullptr)
            end->Finish(std::move(error));
        else if (Job->Waited)
            Job->Changed.notify_one();
        Lock.lock();
    }

    void RunIdle(std::unique_lock<std::mutex>& Lock) {
        IdleRunning = true;
        Lock.unlock();
        auto next = TClock::time_point::max();
        try {
            next = Idle();
        } catch (...) {  // nobody above this to take it
        }
        Lock.lock();
        IdleRunning = false;
        NextIdle = WakePending ? TClock::time_point::min() : next;
        WakePending = false;
        Lock.unlock();
        NoneRunning.notify_all();
        Lock.lock();
    }
};

TTimedWorker::TTimedWorker(std::function<TClock::time_point()> Idle) : FState(std::make_shared<TState>()) {
    FState->Idle = std::move(Idle);
    FState->Thread = std::thread([State = FState] {
        std::unique_lock lock(State->Mutex);
        State->Serve(lock);
    });
}

// A thread with nothing running ends at once on Stop and is joined. One that runs a job (or Idle) is
// detached instead: the job may hang for good, and the owner must be able to go meanwhile; the thread
// holds the state, which stays valid until it ends. Queued jobs that have not started are dropped.
TTimedWorker::~TTimedWorker() {
    std::unique_lock lock(FState->Mutex);
    FState->Stop = true;
    for (const std::shared_ptr<TJob>& job : FState->Queue) {
        job->Stage = TJob::TStage::Dropped;
        job->Changed.notify_one();
    }
    FState->Queue.clear();
    FState->Work.notify_one();
    const bool running = FState->Running != nullptr || FState->IdleRunning;
    std::thread thread = std::move(FState->Thread);
    lock.unlock();
    if (running)
        thread.detach();
    else
        thread.join();
}

TTimedWorker::TResult TTimedWorker::Call(std::function<void()> Job, const TLimits& Limits) {
    TState& state = *FState;
    std::unique_lock lock(state.Mutex);
    if (state.LateRunning()) return {TOutcome::Busy, nullptr};
    if (Limits.GiveUp && Limits.GiveUp()) return {TOutcome::GaveUp, nullptr};
    auto job = std::make_shared<TJob>();
    job->Body = std::move(Job);
    job->Deadline = Limits.Deadline;
    job->Waited = true;
    job->TurnAtOnce = !state.Running && !state.IdleRunning && state.Queue.empty();
    const auto queued = TClock::now();
    state.Queue.push_back(job);
    state.Work.notify_one();
    for (;;) {
        const auto now = TClock::now();
        TClock::time_point waitUntil;
        switch (job->Stage) {
            case TJob::TStage::Dropped:
                return {TOutcome::NotStarted, nullptr};
            case TJob::TStage::Ended:
                if (job->Error) {
                    const std::exception_ptr error = std::move(job->Error);
                    lock.unlock();
                    std::rethrow_exception(error);
                }
                return {TOutcome::Done, nullptr};
            case TJob::TStage::Queued: {
                if (state.LateRunning()) {
                    state.Remove(job);
                    return {TOutcome::Busy, nullptr};
                }
                if (Limits.GiveUp && Limits.GiveUp()) {
                    state.Remove(job);
                    return {TOutcome::GaveUp, nullptr};
                }
                // A turn that was there at once gets at least the run's limit from when it was queued,
                // even when the deadline has passed.
                const auto startBy = job->TurnAtOnce && Limits.RunLimit
                                         ? std::max(Limits.Deadline, queued + *Limits.RunLimit)
                                         : Limits.Deadline;
                if (now >= startBy) {
                    state.Remove(job);
                    return {TOutcome::NotStarted, nullptr};
                }
                // Its start wakes nobody: the caller looks again by the time a job started now would be
                // late, so that it never waits past its run's limit.
                waitUntil = Limits.RunLimit ? std::min(startBy, now + *Limits.RunLimit) : startBy;
                if (Limits.GiveUp) waitUntil = std::min(waitUntil, now + PollInterval);
                break;
            }
            case TJob::TStage::Running: {
                const auto endBy = Limits.RunLimit ? job->Started + *Limits.RunLimit : Limits.Deadline;
                if (now >= endBy) {
                    job->End = std::make_shared<TJobEnd>();
                    // The callers behind it fail at once: the resource is busy until the job returns.
                    for (const std::shared_ptr<TJob>& waiting : state.Queue)
                        if (waiting->Waited) waiting->Changed.notify_one();
                    return {TOutcome::Late, job->End};
                }
                waitUntil = endBy;
                break;
            }
        }
        job->Changed.wait_until(lock, waitUntil);
    }
}

void TTimedWorker::Post(std::function<void()> Job) {
    auto job = std::make_shared<TJob>();
    job->Body = [Job = std::move(Job)] {
        try {
            Job();
        } catch (...) {  // nobody waits to take it
        }
    };
    std::lock_guard lock(FState->Mutex);
    FState->Queue.push_back(std::move(job));
    FState->Work.notify_one();
}

void TTimedWorker::Wake() {
    std::lock_guard lock(FState->Mutex);
    if (FState->IdleRunning)
        FState->WakePending = true;  // its return must not put the next run off
    else
        FState->NextIdle = TClock::time_point::min();
    FState->Work.notify_one();
}

bool TTimedWorker::WaitNoneRunning(TClock::time_point Until) {
    std::unique_lock lock(FState->Mutex);
    return FState->NoneRunning.wait_until(lock, Until,
                                          [&] { return FState->Running == nullptr && !FState->IdleRunning; });
}
