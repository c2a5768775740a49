#pragma once
// A resource that may hang (a serial port that never answers, a locked file, a stalled database) served
// by one thread of its own. Callers queue jobs and wait at most their limit; the thread runs the queued
// jobs back to back; a job whose caller stopped waiting goes on alone, and its end can be observed. The
// caller of a job that starts at once watches it for a moment (SpinLimit) before it sleeps; on a machine
// with processors to spare, each caller hands that watch on to the next when its job ends, so that under
// load the thread goes from job to job without waking anybody.
// Standard library and base/ only.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/ThreadRules.h"

// The end of a job that outlived its caller's wait. Thread-safe; shared by the worker and whoever wants
// to know how the job ended.
class TJobEnd {
public:
    // Then runs once the job has returned, with what it threw or null, after the ones given before it:
    // on the worker's thread right after the job (so it must be short: the next job waits), or at once
    // on this thread when the job has returned already. What it throws is dropped.
    void WhenDone(std::function<void(std::exception_ptr Error)> Then);
    // Whether the job has returned.
    bool Done() const;
    // Whoever runs the job: it has returned, with what it threw or null. Runs the continuations given so
    // far on this thread.
    void Finish(std::exception_ptr Error);

private:
    // Runs the waiting continuations in order until none is left; FRunning is set by the caller.
    void Drain() REQUIRES(FMutex);

    mutable TMutex FMutex;
    bool FDone GUARDED_BY(FMutex) = false;
    bool FRunning GUARDED_BY(FMutex) = false;      // a thread runs the continuations
    std::exception_ptr FError GUARDED_BY(FMutex);  // set once, with FDone
    std::vector<std::function<void(std::exception_ptr)>> FThen GUARDED_BY(FMutex);
};

// Thread-safe. Nobody may be inside Call when the worker goes; a job that still runs then finishes on
// its own thread, which keeps the worker's state alive, and the destructor does not wait for it.
class TTimedWorker {
public:
    using TClock = std::chrono::steady_clock;

    // How a caller's limits apply to its job.
    struct TLimits {
        // A job not started by then is dropped without running. One whose turn was there at once (the
        // worker was idle) has at least RunLimit from when it was queued to start, even when Deadline has
        // passed.
        TClock::time_point Deadline = TClock::time_point::max();
        // Once the job has started, the caller waits this long from its start; without it, until Deadline.
        std::optional<TClock::duration> RunLimit;
        // Asked while the job waits for its turn, at least every PollInterval; true drops the job. Runs
        // under the worker's lock: it must be quick and must not use the worker.
        std::function<bool()> GiveUp;
    };

    enum class TOutcome {
        Done,        // the job ran and returned
        Late,        // the job started and still runs: it goes on alone
        NotStarted,  // its turn did not come by the deadline: the job never runs
        GaveUp,      // GiveUp said so before its turn: the job never runs
        Busy,        // a job that outlived its caller still runs: the job was not queued
    };

    struct TResult {
        TOutcome Outcome = TOutcome::Done;
        std::shared_ptr<TJobEnd> End;  // how a Late job ends; null otherwise
    };

    static constexpr auto PollInterval = std::chrono::milliseconds(100);
    // How long a caller whose job runs (or starts at once) watches it before it sleeps until the job ends.
    static constexpr auto SpinLimit = std::chrono::microseconds(200);

    // Idle, when given, runs on the worker's thread whenever no job waits and its time has come (at
    // once, then at the time it returns; Wake asks for it sooner). TClock::time_point::max() means not
    // until woken. What it throws is dropped.
    explicit TTimedWorker(std::function<TClock::time_point()> Idle = nullptr);
    ~TTimedWorker();
    TTimedWorker(const TTimedWorker&) = delete;
    TTimedWorker& operator=(const TTimedWorker&) = delete;

    // Queues Job and waits for it within Limits. What a job that returned in time threw passes to the
    // caller.
    TResult Call(std::function<void()> Job, const TLimits& Limits);
    // Queues Job for the thread; nobody waits for it. What it throws is dropped.
    void Post(std::function<void()> Job);
    // Asks for Idle to run as soon as no job waits.
    void Wake();
    // Waits until no job and no Idle runs, at most until Until; whether none runs.
    bool WaitNoneRunning(TClock::time_point Until);

private:
    struct TJob;
    struct TState;
    std::shared_ptr<TState> FState;  // shared with the thread, which may outlive the worker
};
