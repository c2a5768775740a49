// The ways this code base holds its mutexes (base/ThreadRules.h), for clang's -Wthread-safety: compiled
// as it is, it passes; with PLANTED defined, each line marked "planted" must be an error.

#include <condition_variable>

#include "base/ThreadRules.h"

class TCounter {
public:
    void Add() {
        const TLock lock(FMutex);
        Bump();
    }

    // The scoped lock let go of and taken back, a scope without the lock, a wait for a condition.
    int TakeWhenPositive() {
        TLock lock(FMutex);
        FChanged.wait(lock, [this]() REQUIRES(FMutex) { return FCount > 0; });
        const int taken = FCount;
        FCount = 0;
        lock.unlock();
        FChanged.notify_all();
        lock.lock();
        {
            const TUnlock unlocked(FMutex);
            FChanged.notify_all();
        }
        while (FCount > 0) FChanged.wait(FMutex);
        return taken;
    }

#ifdef PLANTED
    int Unlocked() const {
        return FCount;  // planted: read without the lock
    }
    void AfterUnlock() {
        TLock lock(FMutex);
        lock.unlock();
        FCount = 1;  // planted: written after the lock was let go
    }
    void InUnlockedScope() {
        const TLock lock(FMutex);
        const TUnlock unlocked(FMutex);
        FCount = 2;  // planted: written while the scope has let go of the lock
    }
    void CallsWithoutLock() {
        Bump();  // planted: a function that needs the lock, called without it
    }
    void PredicateWithoutRequires() {
        TLock lock(FMutex);
        FChanged.wait(lock, [this] { return FCount > 0; });  // planted: a predicate without REQUIRES
    }
#endif

private:
    void Bump() REQUIRES(FMutex) {
        ++FCount;
    }

    mutable TMutex FMutex;
    std::condition_variable_any FChanged;
    int FCount GUARDED_BY(FMutex) = 0;
};

int main() {
    TCounter counter;
    counter.Add();
    return counter.TakeWhenPositive() == 1 ? 0 : 1;
}
