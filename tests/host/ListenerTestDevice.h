#pragma once
// The listener tests' encoder: reads card 42; while held, a read waits until released. Through a device
// gate, as the real encoder, when made so: then one read at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "host/BaseDoorlockUnit.h"
#include "host/DeviceGate.h"
#include "tests/integration/ServeTestSupport.h"

class TGatedDoorlock : public TBaseDoorlock {
public:
    explicit TGatedDoorlock(bool ThroughGate = false)
        : FGate(ThroughGate ? std::make_unique<TDeviceGate>("门锁发卡器", std::chrono::minutes(1))
                            : nullptr) {}

    bool ReadCard(std::int64_t& CardNo) override {
        if (FGate) {
            FGate->Run([this] { Read(); });
        } else {
            Read();
        }
        CardNo = 42;
        return true;
    }
    void Hold() {
        std::lock_guard lock(FMutex);
        FHeld = true;
    }
    void Release() {
        std::lock_guard lock(FMutex);
        FHeld = false;
        FChanged.notify_all();
    }
    bool WaitEntered(int Count) {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, TWireClient::Patience, [&] { return FEntered >= Count; });
    }
    int Entered() {
        std::lock_guard lock(FMutex);
        return FEntered;
    }
    // The thread of the last read.
    std::thread::id Reader() {
        std::lock_guard lock(FMutex);
        return FReader;
    }

private:
    void Read() {
        std::unique_lock lock(FMutex);
        ++FEntered;
        FReader = std::this_thread::get_id();
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return !FHeld; });
    }

    std::unique_ptr<TDeviceGate> FGate;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FHeld = false;
    int FEntered = 0;
    std::thread::id FReader;
};
