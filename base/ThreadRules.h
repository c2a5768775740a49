#pragma once
// Thread rules that the tools check. What a mutex guards is annotated for Clang's thread-safety analysis
// (-Wthread-safety; the macros are empty for other compilers): TMutex is the mutex it knows, TLock its
// scoped lock, TUnlock a scope that lets go of a held mutex for a while. A condition variable is a
// TCondition waited on with the held TMutex (or a std::condition_variable_any waited on with the TLock,
// which costs one more short lock per wait and notify, and can leave a woken thread waiting behind its
// waker for that lock). A wait's predicate says REQUIRES(mutex): the analysis checks a lambda as a
// function of its own. A wait's deadline is never a guarded member itself but a copy: the wait reads it
// after it has let go of the mutex. What only the main thread may call says so with AssertMainThread(),
// checked in debug builds.
//
// Header only, but for the main-thread check (keybridge_base); usable in position-independent code.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex that the analysis knows. Lockable, so std::condition_variable_any waits on it directly.
class CAPABILITY("mutex") TMutex {
public:
    void lock() ACQUIRE() { FMutex.lock(); }
    void unlock() RELEASE() { FMutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }

private:
    friend class TCondition;
    std::mutex FMutex;
};

// A std::condition_variable on a TMutex's own std::mutex: a wait takes the held TMutex, a notify needs no
// lock, and neither takes a lock of its own. Notify after the change, with or without the mutex: a waiter
// that looks at the state under the mutex misses no change.
class TCondition {
public:
    void notify_one() noexcept { FCondition.notify_one(); }
    void notify_all() noexcept { FCondition.notify_all(); }

    void wait(TMutex& Mutex) REQUIRES(Mutex) {
        std::unique_lock<std::mutex> lock(Mutex.FMutex, std::adopt_lock);
        FCondition.wait(lock);
        lock.release();
    }
    // The waits with a predicate call it with Mutex held, as the caller's REQUIRES checks; inside them the
    // analysis cannot tie the parameter to the capability the predicate names, so it is not run there.
    template <class TPredicate>
    void wait(TMutex& Mutex, TPredicate Ready) REQUIRES(Mutex) NO_THREAD_SAFETY_ANALYSIS {
        while (!Ready()) wait(Mutex);
    }
    // Returns at Until at the latest; whether it timed out.
    template <class TClock, class TDuration>
    std::cv_status wait_until(TMutex& Mutex, const std::chrono::time_point<TClock, TDuration>& Until)
        REQUIRES(Mutex) {
        std::unique_lock<std::mutex> lock(Mutex.FMutex, std::adopt_lock);
        const std::cv_status status = FCondition.wait_until(lock, Until);
        lock.release();
        return status;
    }
    // Whether Ready holds, at the latest at Until.
    template <class TClock, class TDuration, class TPredicate>
    bool wait_until(TMutex& Mutex, const std::chrono::time_point<TClock, TDuration>& Until, TPredicate Ready)
        REQUIRES(Mutex) NO_THREAD_SAFETY_ANALYSIS {
        while (!Ready()) {
            if (wait_until(Mutex, Until) == std::cv_status::timeout) return Ready();
        }
        return true;
    }
    template <class TRep, class TPeriod, class TPredicate>
    bool wait_for(TMutex& Mutex, const std::chrono::duration<TRep, TPeriod>& Timeout, TPredicate Ready)
        REQUIRES(Mutex) NO_THREAD_SAFETY_ANALYSIS {
        return wait_until(Mutex, std::chrono::steady_clock::now() + Timeout, std::move(Ready));
    }

private:
    std::condition_variable FCondition;
};

// Holds Mutex from construction to destruction; unlock and lock let go of it and take it back between.
class SCOPED_CAPABILITY TLock {
public:
    explicit TLock(TMutex& Mutex) ACQUIRE(Mutex) : FMutex(Mutex) { FMutex.lock(); }
    ~TLock() RELEASE() {
        if (FOwned) FMutex.unlock();
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

    void lock() ACQUIRE() {
        FMutex.lock();
        FOwned = true;
    }
    void unlock() RELEASE() {
        FOwned = false;
        FMutex.unlock();
    }

private:
    TMutex& FMutex;
    bool FOwned = true;
};

// Lets go of a held Mutex while it lives and takes it back at its end, also when an exception passes.
class SCOPED_CAPABILITY TUnlock {
public:
    explicit TUnlock(TMutex& Mutex) RELEASE(Mutex) : FMutex(Mutex) { FMutex.unlock(); }
    ~TUnlock() RELEASE() { FMutex.lock(); }  // how Clang spells the end of a releasing scope
    TUnlock(const TUnlock&) = delete;
    TUnlock& operator=(const TUnlock&) = delete;

private:
    TMutex& FMutex;
};

// Aborts, after saying who called where, when the calling thread is not the program's main thread (the
// one that ran the static initialisers, which is also the Qt GUI thread). Debug builds only: with NDEBUG
// it is compiled out, as assert is.
#ifdef NDEBUG
#define AssertMainThread() static_cast<void>(0)
#else
#define AssertMainThread() CheckMainThread(__FILE__, __LINE__, __func__)
#endif

// AssertMainThread's check, for debug builds.
void CheckMainThread(const char* File, int Line, const char* Function);
// Whether the calling thread is the main thread, or stands in for it.
bool OnMainThread();

// While it lives, the calling thread stands in for the main thread: for a test that runs, on a thread of
// its own, an entry procedure that the program runs on its main thread.
class TMainThreadStandIn {
public:
    TMainThreadStandIn();
    ~TMainThreadStandIn();
    TMainThreadStandIn(const TMainThreadStandIn&) = delete;
    TMainThreadStandIn& operator=(const TMainThreadStandIn&) = delete;

private:
    bool FOuter;
};
