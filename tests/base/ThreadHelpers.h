#pragma once
// Helpers for tests whose jobs run on other threads. Thread-safe.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A job or call that blocks until the test opens it.
class TLatch {
public:
    void Open() {
        std::lock_guard lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    void Wait() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return FOpen; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = false;
};

// Notes what the listeners of a job's end were told, in the order they heard it. Held by shared pointer,
// so that a listener that runs after a failed check still has it.
class THeard : public std::enable_shared_from_this<THeard> {
public:
    // A listener that notes "<Who>: returned", or "<Who>: <what the job threw>".
    std::function<void(std::exception_ptr)> Listener(std::string Who) {
        return [self = shared_from_this(), Who = std::move(Who)](std::exception_ptr Error) {
            std::string what = "returned";
            if (Error) {
                try {
                    std::rethrow_exception(Error);
                } catch (const std::exception& e) {
                    what = e.what();
                }
            }
            std::lock_guard lock(self->FMutex);
            self->FLines.push_back(Who + ": " + what);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(FMutex);
        return FLines;
    }

private:
    mutable std::mutex FMutex;
    std::vector<std::string> FLines;
};
