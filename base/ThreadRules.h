#pragma once
// Thread rules that the tools check. What a mutex guards is annotated for Clang's thread-safety analysis
// (-Wthread-safety; the macros are empty for other compilers): TMutex is the mutex it knows, TLock its
// scoped lock, TUnlock a scope that lets go of a held mutex for a while. A condition variable is a
// std::condition_variable_any waited on with the TLock, or with the TMutex itself in a function that
// REQUIRES it (std::condition_variable takes only a std::unique_lock<std::mutex>, which the analysis
// cannot see; the price is one more short lock per wait and notify). A wait's predicate says
// REQUIRES(mutex): the analysis checks a lambda as a function of its own. A wait's deadline is never a
// guarded member itself but a copy: the wait reads it after it has let go of the mutex. What only the main
// thread may call says so with AssertMainThread(), checked in debug builds.
//
// Header only, but for the main-thread check (keybridge_base); usable in position-independent code.

#include <mutex>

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
    std::mutex FMutex;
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
