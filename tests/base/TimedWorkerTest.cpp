// The timed worker with callers on threads of their own: order, errors, limits for the turn and the run,
// a job that hangs or outlives its caller, and the worker going while a job hangs.

#include "base/TimedWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/TempDir.h"
#include "tests/base/ThreadHelpers.h"

namespace {

using namespace std::chrono_literals;
using TClock = TTimedWorker::TClock;
using TOutcome = TTimedWorker::TOutcome;

constexpr auto Patient = 60s;  // a limit no correct run comes near

TTimedWorker::TLimits Within(TClock::duration Limit) {
    TTimedWorker::TLimits limits;
    limits.Deadline = TClock::now() + Limit;
    limits.RunLimit = Limit;
    return limits;
}

// A turn of any length (the thread may be slow to take a job on a busy machine), then Limit for the run.
TTimedWorker::TLimits StartedWithin(TClock::duration Limit) {
    TTimedWorker::TLimits limits = Within(Patient);
    limits.RunLimit = Limit;
    return limits;
}

// Holds the worker's thread with a job that waits for the latch; returns once the job runs.
void Occupy(TTimedWorker& Worker, TLatch& Latch) {
    auto entered = std::make_shared<std::atomic<bool>>(false);
    Worker.Post([&Latch, entered] {
        *entered = true;
        Latch.Wait();
    });
    ASSERT_TRUE(WaitFor([&] { return entered->load(); }));
}

// What a caller on a thread of its own got.
struct TCallerResult {
    std::optional<TOutcome> Outcome;
    std::shared_ptr<TJobEnd> End;
    std::string Error;
};

// Calls on a thread of its own and returns once the job is queued (the first look at GiveUp is made
// under the worker's lock, right before the job is queued).
std::thread CallQueued(TTimedWorker& Worker, std::function<void()> Job, TTimedWorker::TLimits Limits,
                       TCallerResult& Result) {
    auto queued = std::make_shared<std::promise<void>>();
    auto giveUp = std::move(Limits.GiveUp);
    Limits.GiveUp = [queued, giveUp, first = true]() mutable {
        if (first) queued->set_value();
        first = false;
        return giveUp && giveUp();
    };
    std::future<void> isQueued = queued->get_future();
    std::thread caller([&Worker, Job = std::move(Job), Limits = std::move(Limits), &Result] {
        try {
            const TTimedWorker::TResult result = Worker.Call(Job, Limits);
            Result.Outcome = result.Outcome;
            Result.End = result.End;
        } catch (const std::exception& e) {
            Result.Error = e.what();
        }
    });
    EXPECT_EQ(isQueued.wait_for(Patient), std::future_status::ready);
    return caller;
}

TEST(TimedWorkerTest, QueuedJobsRunOneAtATimeInTheOrderGivenAndEachCallerGetsItsOwn) {
    TTimedWorker worker;
    TLatch hold;
    Occupy(worker, hold);
    constexpr int Callers = 16;
    std::mutex mutex;
    std::vector<int> order;  // guarded by mutex
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<TCallerResult> results(Callers);
    std::vector<int> own(Callers, -1);  // guarded by mutex
    std::vector<std::thread> callers;
    for (int i = 0; i < Callers; ++i) {
        const auto job = [&, i] {
            if (++running > 1) overlapped = true;
            {
                // Both under the lock, so that the wait for the last entry below also sees this write.
                std::lock_guard lock(mutex);
                own[static_cast<std::size_t>(i)] = i;
                order.push_back(i);
            }
            --running;
        };
        if (i % 4 == 3)  // posted jobs keep their place among the called ones
            worker.Post(job);
        else
            callers.push_back(CallQueued(worker, job, Within(Patient), results[static_cast<std::size_t>(i)]));
    }
    hold.Open();
    for (std::thread& t : callers) t.join();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return order.size() == Callers;
    }));
    EXPECT_FALSE(overlapped);
    std::vector<int> expected;
    for (int i = 0; i < Callers; ++i) {
        expected.push_back(i);
        if (i % 4 != 3) {
            EXPECT_EQ(results[static_cast<std::size_t>(i)].Outcome, TOutcome::Done) << i;
        }
    }
    std::lock_guard lock(mutex);
    for (int i = 0; i < Callers; ++i) EXPECT_EQ(own[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(order, expected);
}

// Many callers at once with jobs shorter and longer than a caller watches its job (SpinLimit): the callers
// that watch their job's end and the ones that sleep until the worker tells them, and the hand-over of the
// turn from one caller to the next, lose no caller's end. A lost end would leave its caller waiting out its
// run's limit and answer Late.
TEST(TimedWorkerTest, ShortAndLongJobsFromManyCallersEachEndForTheirCaller) {
    TTimedWorker worker;
    constexpr int Callers = 8, Calls = 300;
    const TClock::duration lengths[] = {0us, TTimedWorker::SpinLimit / 2, TTimedWorker::SpinLimit * 3 / 2};
    std::atomic<int> ran{0};
    std::vector<std::vector<TOutcome>> outcomes(Callers);
    std::vector<std::thread> callers;
    for (int c = 0; c < Callers; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < Calls; ++i) {
                const TClock::duration length = lengths[(c + i) % 3];
                int own = -1;
                const TTimedWorker::TResult result = worker.Call(
                    [&, length] {
                        const auto end = TClock::now() + length;
                        while (TClock::now() < end) {
                        }
                        own = c * Calls + i;
                        ++ran;
                    },
                    Within(Patient));
                outcomes[static_cast<std::size_t>(c)].push_back(result.Outcome);
                EXPECT_EQ(own, c * Calls + i);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(ran.load(), Callers * Calls);
    for (const std::vector<TOutcome>& own : outcomes)
        EXPECT_EQ(std::count(own.begin(), own.end(), TOutcome::Done), Calls);
}

TEST(TimedWorkerTest, WhatAJobThrowsPassesToItsCallerAndTheWorkerGoesOn) {
    TTimedWorker worker;
    EXPECT_THROW(worker.Call([] { throw std::invalid_argument("bad card"); }, Within(Patient)),
                 std::invalid_argument);
    try {
        worker.Call([] { throw std::runtime_error("port gone"); }, Within(Patient));
        ADD_FAILURE() << "the error was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "port gone");
    }
    worker.Post([] { throw std::runtime_error("nobody waits"); });  // dropped, the thread lives on
    int result = 0;
    EXPECT_EQ(worker.Call([&] { result = 7; }, Within(Patient)).Outcome, TOutcome::Done);
    EXPECT_EQ(result, 7);
}

// A hung job fails its caller at the run's limit; the callers queued behind it and every new one fail at
// once while it runs; once it returns, the worker serves again.
TEST(TimedWorkerTest, AHungJobFailsItsCallerAndKeepsTheWorkerBusyUntilItReturns) {
    TTimedWorker worker;
    TLatch hung;
    TCallerResult first, behind;
    std::atomic<bool> behindRan{false};
    std::thread firstCaller = CallQueued(
        worker, [&] { hung.Wait(); }, StartedWithin(300ms), first);
    std::thread behindCaller = CallQueued(
        worker, [&] { behindRan = true; }, Within(Patient), behind);
    const auto asked = TClock::now();
    firstCaller.join();
    behindCaller.join();
    EXPECT_LT(TClock::now() - asked, Patient / 2);  // the one behind did not wait for its own limit
    EXPECT_EQ(first.Outcome, TOutcome::Late);
    ASSERT_NE(first.End, nullptr);
    EXPECT_FALSE(first.End->Done());
    EXPECT_EQ(behind.Outcome, TOutcome::Busy);
    EXPECT_EQ(worker.Call([] {}, Within(Patient)).Outcome, TOutcome::Busy);

    hung.Open();
    ASSERT_TRUE(WaitFor([&] { return first.End->Done(); }));
    EXPECT_TRUE(WaitFor([&] { return worker.Call([] {}, Within(Patient)).Outcome == TOutcome::Done; }));
    EXPECT_FALSE(behindRan);
}

// A job that outlives its caller's wait finishes alone; its end is heard in order, with what it threw,
// also by a listener added after it has returned.
TEST(TimedWorkerTest, AnAbandonedJobFinishesAloneAndTellsHowItEnded) {
    TTimedWorker worker;
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        TLatch slow;
        std::atomic<bool> finished{false};
        const TTimedWorker::TResult result = worker.Call(
            [&] {
                slow.Wait();
                finished = true;
                if (throws) throw std::runtime_error("encoder fault");
            },
            StartedWithin(100ms));
        ASSERT_EQ(result.Outcome, TOutcome::Late);
        const auto heard = std::make_shared<THeard>();
        result.End->WhenDone(heard->Listener("first"));
        result.End->WhenDone(heard->Listener("second"));
        slow.Open();
        ASSERT_TRUE(WaitFor([&] { return result.End->Done(); }));
        EXPECT_TRUE(finished);
        // After the job has returned: heard after the others (at once on this thread, or by the thread
        // that is still telling them).
        result.End->WhenDone(heard->Listener("third"));
        ASSERT_TRUE(WaitFor([&] { return heard->Lines().size() == 3; }));
        const std::string outcome = throws ? "encoder fault" : "returned";
        EXPECT_EQ(heard->Lines(),
                  (std::vector<std::string>{"first: " + outcome, "second: " + outcome, "third: " + outcome}));
    }
}

// A job that ends right at its caller's limit is either answered or late, never both and never neither:
// its result reaches the caller, or its end is heard, exactly once, and the worker serves on. (On a slow
// machine the thread may not even take it within the limit: then it never runs.)
TEST(TimedWorkerTest, AJobThatEndsJustAtTheLimitIsAnsweredOrLateExactlyOnce) {
    TTimedWorker worker;
    int answered = 0, late = 0, notStarted = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const auto limit = std::chrono::milliseconds(2 + round % 5);
        std::atomic<int> ends{0};
        TTimedWorker::TLimits limits = Within(limit);
        const TTimedWorker::TResult result = worker.Call(
            [&ends, limit] {
                std::this_thread::sleep_for(limit);
                ++ends;
            },
            limits);
        if (result.Outcome == TOutcome::Done) {
            ++answered;
            EXPECT_EQ(result.End, nullptr);
            EXPECT_EQ(ends, 1);
        } else if (result.Outcome == TOutcome::NotStarted) {
            ++notStarted;
            EXPECT_EQ(result.End, nullptr);
        } else {
            ASSERT_EQ(result.Outcome, TOutcome::Late);
            ++late;
            auto heard = std::make_shared<std::atomic<int>>(0);
            result.End->WhenDone([heard](std::exception_ptr Error) {
                if (!Error) ++*heard;
            });
            ASSERT_TRUE(WaitFor([&] { return heard->load() == 1; }));
            EXPECT_EQ(ends, 1);
        }
        ASSERT_TRUE(WaitFor([&] { return worker.Call([] {}, Within(Patient)).Outcome == TOutcome::Done; }));
        if (result.Outcome == TOutcome::NotStarted) {
            EXPECT_EQ(ends, 0);  // the queue has passed it
        }
    }
    EXPECT_EQ(answered + late + notStarted, 60);
}

// A job that waits for its turn past its deadline is dropped and never runs; so is one whose caller gives
// up. One whose turn is there at once runs although its deadline has passed.
TEST(TimedWorkerTest, AJobWhoseTurnDoesNotComeInTimeNeverRuns) {
    TTimedWorker worker;
    TLatch hold;
    Occupy(worker, hold);
    std::atomic<bool> lateRan{false}, gaveUpRan{false}, nextRan{false};
    TCallerResult late, gaveUp, next;
    std::atomic<bool> leave{false};
    TTimedWorker::TLimits leaving = Within(Patient);
    leaving.GiveUp = [&] { return leave.load(); };
    std::thread lateCaller = CallQueued(
        worker, [&] { lateRan = true; }, Within(200ms), late);
    std::thread gaveUpCaller = CallQueued(
        worker, [&] { gaveUpRan = true; }, leaving, gaveUp);
    std::thread nextCaller = CallQueued(
        worker, [&] { nextRan = true; }, Within(Patient), next);
    lateCaller.join();
    EXPECT_EQ(late.Outcome, TOutcome::NotStarted);
    leave = true;
    gaveUpCaller.join();  // within a poll interval, while the worker is still held
    EXPECT_EQ(gaveUp.Outcome, TOutcome::GaveUp);
    hold.Open();
    nextCaller.join();
    EXPECT_EQ(next.Outcome, TOutcome::Done);
    EXPECT_TRUE(nextRan);
    EXPECT_FALSE(lateRan);
    EXPECT_FALSE(gaveUpRan);

    TTimedWorker::TLimits passed = Within(Patient);
    passed.Deadline = TClock::now() - 1s;
    bool ran = false;
    EXPECT_EQ(worker.Call([&] { ran = true; }, passed).Outcome, TOutcome::Done);
    EXPECT_TRUE(ran);
}

// The worker may go while a job hangs: the destructor does not wait for it, jobs queued behind it never
// run, and the hung job still ends, and is heard, on its own thread once it returns.
TEST(TimedWorkerTest, DestructionWhileAJobHangsReturnsAndTheJobFinishesAlone) {
    auto hung = std::make_shared<TLatch>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto behindRan = std::make_shared<std::atomic<bool>>(false);
    auto heard = std::make_shared<std::atomic<bool>>(false);
    auto worker = std::make_unique<TTimedWorker>();
    const TTimedWorker::TResult result = worker->Call(
        [hung, finished] {
            hung->Wait();
            *finished = true;
        },
        StartedWithin(100ms));
    ASSERT_EQ(result.Outcome, TOutcome::Late);
    result.End->WhenDone([heard](std::exception_ptr) { *heard = true; });
    worker->Post([behindRan] { *behindRan = true; });

    std::promise<void> gone;
    std::future<void> isGone = gone.get_future();
    std::thread destroyer([&worker, &gone] {
        worker.reset();
        gone.set_value();
    });
    const bool returned = isGone.wait_for(Patient) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the destructor waited for a hung job";
    if (!returned) {
        hung->Open();  // so that the test ends
        destroyer.join();
        return;
    }
    destroyer.join();
    EXPECT_FALSE(*finished);
    hung->Open();
    EXPECT_TRUE(WaitFor([&] { return heard->load(); }));
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(*behindRan);
}

// Idle work runs when no job waits, again at the time it asks for or sooner when woken; the wait for
// nothing running sees it.
TEST(TimedWorkerTest, IdleWorkRunsBetweenJobsWhenItsTimeComes) {
    std::atomic<int> idleRuns{0};
    TLatch idleHold;
    std::atomic<bool> holdIdle{false}, idleEntered{false};
    TTimedWorker worker([&] {
        ++idleRuns;
        if (holdIdle) {
            idleEntered = true;
            idleHold.Wait();
        }
        return TClock::time_point::max();  // until woken
    });
    ASSERT_TRUE(WaitFor([&] { return idleRuns.load() == 1; }));
    EXPECT_TRUE(worker.WaitNoneRunning(TClock::now() + Patient));
    EXPECT_EQ(worker.Call([] {}, Within(Patient)).Outcome, TOutcome::Done);
    EXPECT_EQ(idleRuns, 1);  // a job alone does not bring it back
    holdIdle = true;
    worker.Wake();
    ASSERT_TRUE(WaitFor([&] { return idleEntered.load(); }));
    EXPECT_FALSE(worker.WaitNoneRunning(TClock::now() + 50ms));
    holdIdle = false;
    worker.Wake();  // while it runs: it runs once more afterwards
    idleHold.Open();
    EXPECT_TRUE(WaitFor([&] { return idleRuns.load() == 3; }));
    EXPECT_TRUE(worker.WaitNoneRunning(TClock::now() + Patient));
}

}  // namespace
