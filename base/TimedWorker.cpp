#include "base/TimedWorker.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include "base/Os.h"

void TJobEnd::WhenDone(std::function<void(std::exception_ptr Error)> Then) {
    const TLock lock(FMutex);
    FThen.push_back(std::move(Then));
    if (!FDone || FRunning) return;  // the thread that runs them, or the one that finishes the job, takes it
    FRunning = true;
    Drain();
}

bool TJobEnd::Done() const {
    const TLock lock(FMutex);
    return FDone;
}

void TJobEnd::Finish(std::exception_ptr Error) {
    const TLock lock(FMutex);
    FDone = true;
    FError = std::move(Error);
    if (FRunning) return;
    FRunning = true;
    Drain();
}

void TJobEnd::Drain() {
    while (!FThen.empty()) {
        std::function<void(std::exception_ptr)> then = std::move(FThen.front());
        FThen.erase(FThen.begin());
        std::exception_ptr error = FError;
        const TUnlock unlocked(FMutex);
        try {
            then(std::move(error));
        } catch (...) {  // nobody above this to take it
        }
    }
    FRunning = false;
}

// Its fields but Body are guarded by the worker's TState::Mutex (which the analysis cannot name from
// here); Body is the thread's once the job has started.
struct TTimedWorker::TJob {
    enum class TStage { Queued, Running, Ended, Dropped };

    std::function<void()> Body;
    TClock::time_point Deadline = TClock::time_point::max();
    bool TurnAtOnce = false;  // the worker was idle when it was queued: no deadline for the turn
    bool Waited = false;      // a caller waits for it (not posted)
    TStage Stage = TStage::Queued;
    TClock::time_point Started{};
    std::exception_ptr Error;      // what it threw, once Ended
    std::shared_ptr<TJobEnd> End;  // set when its caller stopped waiting while it ran
    // Its caller's: the job has ended or been dropped, its turn has come, or the worker is busy.
    TCondition Changed;
    // Its caller watches Finished instead of waiting on Changed: the job's end needs no wake-up.
    bool Spinning = false;
    std::atomic<bool> Finished{false};  // Ended or Dropped; the only field read without the lock

    // The job is Ended or Dropped for good.
    void Conclude(TStage Final) {
        Stage = Final;
        Finished.store(true, std::memory_order_release);
    }
};

struct TTimedWorker::TState {
    TMutex Mutex;
    TCondition Work;         // the thread's: a job, a wake or the stop
    TCondition NoneRunning;  // for WaitNoneRunning
    std::deque<std::shared_ptr<TJob>> Queue GUARDED_BY(Mutex);
    std::shared_ptr<TJob> Running GUARDED_BY(Mutex);
    bool IdleRunning GUARDED_BY(Mutex) = false;
    bool Stop GUARDED_BY(Mutex) = false;
    bool WakePending GUARDED_BY(Mutex) = false;  // Wake was called while Idle ran
    std::thread Thread GUARDED_BY(Mutex);
    std::function<TClock::time_point()> Idle;  // set before the thread starts
    TClock::time_point NextIdle GUARDED_BY(Mutex) = TClock::time_point::min();  // at once

    // A job that outlived its caller is on the thread: the resource is busy until it returns.
    bool LateRunning() const REQUIRES(Mutex) { return Running != nullptr && Running->End != nullptr; }

    void Remove(const std::shared_ptr<TJob>& Job) REQUIRES(Mutex) {
        Queue.erase(std::find(Queue.begin(), Queue.end(), Job));
    }

    // A caller whose job runs, or is about to, watches it for at most SpinLimit (and not past Until) with
    // the lock let go, instead of sleeping until the worker wakes it: a short job then costs the worker
    // no wake-up, and its caller none of the wake-up's delay.
    void Spin(TJob& Job, TClock::time_point Until) REQUIRES(Mutex) {
        Job.Spinning = true;
        {
            const TUnlock unlocked(Mutex);
            const auto end = std::min(Until, TClock::now() + SpinLimit);
            // Now and then the processor goes to whoever else wants it.
            for (unsigned turn = 1; !Job.Finished.load(std::memory_order_acquire) && TClock::now() < end;
                 ++turn)
                if (turn % 64 == 0) std::this_thread::yield();
        }
        Job.Spinning = false;
    }

    // Whoever's job has just ended tells the caller of the job that runs now that its turn has come, so
    // that it watches its job's end (Spin) rather than sleep through it: under load the worker goes from
    // job to job and wakes nobody. Only where a processor is left for that watch beside the worker's and
    // the callers' own work: with two, the watch would take the processor that the next request needs.
    static bool HandOnWatch() {
        static const bool many = Os::ProcessorCount() >= 4;
        return many;
    }
    void WakeRunningCaller() REQUIRES(Mutex) {
        if (HandOnWatch() && Running != nullptr && Running->Waited && Running->End == nullptr &&
            !Running->Spinning)
            Running->Changed.notify_one();
    }

    // The thread's loop, until Stop: queued jobs first, back to back, then Idle when its time has come.
    void Serve() REQUIRES(Mutex) {
        for (;;) {
            if (Stop) return;
            if (!Queue.empty()) {
                std::shared_ptr<TJob> job = std::move(Queue.front());
                Queue.pop_front();
                const auto now = TClock::now();
                if (job->Waited && !job->TurnAtOnce && now >= job->Deadline) {
                    job->Conclude(TJob::TStage::Dropped);
                    job->Changed.notify_one();
                    continue;
                }
                RunJob(job, now);
                continue;
            }
            if (Idle && TClock::now() >= NextIdle) {
                RunIdle();
                continue;
            }
            if (Idle && NextIdle != TClock::time_point::max()) {
                const TClock::time_point until = NextIdle;  // the wait reads it unlocked (base/ThreadRules.h)
                Work.wait_until(Mutex, until);
            } else {
                Work.wait(Mutex);
            }
        }
    }

    void RunJob(const std::shared_ptr<TJob>& Job, TClock::time_point Now) REQUIRES(Mutex) {
        Job->Stage = TJob::TStage::Running;
        Job->Started = Now;
        Running = Job;  // its caller sees it when its wait for the turn ends: no wake-up for the start
        std::exception_ptr error;
        {
            const TUnlock unlocked(Mutex);
            try {
                Job->Body();
            } catch (...) {
                error = std::current_exception();
            }
            Job->Body = nullptr;  // what it holds goes now, not with the last owner of the job
        }
        Job->Conclude(TJob::TStage::Ended);
        Running = nullptr;
        const std::shared_ptr<TJobEnd> end = Job->End;
        // The error goes whole to whoever takes it (the caller, or the job's end), so that no other thread
        // keeps a share of the exception (libstdc++ counts its owners where ThreadSanitizer cannot see).
        if (end == nullptr) Job->Error = std::move(error);
        const bool tell = end == nullptr && Job->Waited && !Job->Spinning;
        const TUnlock unlocked(Mutex);
        NoneRunning.notify_all();
        if (end != nullptr)
            end->Finish(std::move(error));
        else if (tell)
            Job->Changed.notify_one();
    }

    void RunIdle() REQUIRES(Mutex) {
        IdleRunning = true;
        auto next = TClock::time_point::max();
        {
            const TUnlock unlocked(Mutex);
            try {
                next = Idle();
            } catch (...) {  // nobody above this to take it
            }
        }
        IdleRunning = false;
        NextIdle = WakePending ? TClock::time_point::min() : next;
        WakePending = false;
        const TUnlock unlocked(Mutex);
        NoneRunning.notify_all();
    }
};

TTimedWorker::TTimedWorker(std::function<TClock::time_point()> Idle) : FState(std::make_shared<TState>()) {
    FState->Idle = std::move(Idle);
    const TLock lock(FState->Mutex);  // the thread waits for it, then finds Thread set
    FState->Thread = std::thread([State = FState] {
        const TLock lock(State->Mutex);
        State->Serve();
    });
}

// A thread with nothing running ends at once on Stop and is joined. One that runs a job (or Idle) is
// detached instead: the job may hang for good, and the owner must be able to go meanwhile; the thread
// holds the state, which stays valid until it ends. Queued jobs that have not started are dropped.
TTimedWorker::~TTimedWorker() {
    TLock lock(FState->Mutex);
    FState->Stop = true;
    for (const std::shared_ptr<TJob>& job : FState->Queue) {
        job->Conclude(TJob::TStage::Dropped);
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
    TLock lock(state.Mutex);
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
    bool spun = false;  // the caller watches its job for at most one SpinLimit
    for (;;) {
        const auto now = TClock::now();
        TClock::time_point waitUntil;
        switch (job->Stage) {
            case TJob::TStage::Dropped:
                return {TOutcome::NotStarted, nullptr};
            case TJob::TStage::Ended:
                state.WakeRunningCaller();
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
                // The worker was idle: the job starts as soon as its thread wakes.
                if (job->TurnAtOnce && !spun) {
                    spun = true;
                    state.Spin(*job, waitUntil);
                    continue;
                }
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
                if (!spun && TState::HandOnWatch()) {
                    spun = true;
                    state.Spin(*job, waitUntil);
                    continue;
                }
                break;
            }
        }
        job->Changed.wait_until(state.Mutex, waitUntil);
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
    const TLock lock(FState->Mutex);
    FState->Queue.push_back(std::move(job));
    FState->Work.notify_one();
}

void TTimedWorker::Wake() {
    const TLock lock(FState->Mutex);
    if (FState->IdleRunning)
        FState->WakePending = true;  // its return must not put the next run off
    else
        FState->NextIdle = TClock::time_point::min();
    FState->Work.notify_one();
}

bool TTimedWorker::WaitNoneRunning(TClock::time_point Until) {
    TState& state = *FState;
    const TLock lock(state.Mutex);
    return state.NoneRunning.wait_until(state.Mutex, Until, [&]() REQUIRES(state.Mutex) {
        return state.Running == nullptr && !state.IdleRunning;
    });
}
