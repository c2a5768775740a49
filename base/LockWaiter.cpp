#include "base/LockWaiter.h"

#include <memory>
#include <thread>
#include <utility>

#include "base/ThreadRules.h"

namespace {

// What the waiter and the thread that blocks for it share; the thread may outlive the waiter.
struct TLockWait {
    TMutex Mutex;
    TCondition Done;
    bool Finished GUARDED_BY(Mutex) = false;   // Take has returned
    std::error_code Result GUARDED_BY(Mutex);  // what it returned
    bool Abandoned GUARDED_BY(Mutex) = false;  // the waiter's deadline came first
};

}  // namespace

std::optional<std::error_code> WaitForLock(std::function<std::error_code()> Take,
                                           std::function<void()> GiveBack,
                                           std::chrono::steady_clock::time_point Deadline) {
    const auto wait = std::make_shared<TLockWait>();
    std::thread([wait, Take = std::move(Take), GiveBack = std::move(GiveBack)] {
        const std::error_code result = Take();
        TLock lock(wait->Mutex);
        if (wait->Abandoned) {
            lock.unlock();
            GiveBack();
            return;
        }
        wait->Finished = true;
        wait->Result = result;
        wait->Done.notify_one();
    }).detach();
    const TLock lock(wait->Mutex);
    if (!wait->Done.wait_until(wait->Mutex, Deadline,
                               [&]() REQUIRES(wait->Mutex) { return wait->Finished; })) {
        wait->Abandoned = true;
        return std::nullopt;
    }
    return wait->Result;
}
