#pragma once
// A job or call that blocks until the test opens it. Any thread may wait on it or open it.

#include <condition_variable>
#include <mutex>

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
