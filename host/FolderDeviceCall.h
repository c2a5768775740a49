#pragma once
// A call of a virtual device whose state lives in a folder (base/StateFolder.h), run on the device's
// gate: within the device's limit, and with the folder's lock waited for within it too, so that a lock
// that another process never lets go costs a request one limit and leaves the device usable.

#include <chrono>
#include <functional>
#include <stdexcept>

#include "host/DeviceGate.h"

// How long past its caller's limit a call still waits for the folder's lock: long enough that the caller
// has given up first (and logs the device's limit, not the lock), short enough that the device is soon
// free again.
inline constexpr std::chrono::milliseconds FolderLockGrace{500};

// The times of one call on the device's thread.
struct TFolderCallTime {
    std::chrono::steady_clock::time_point CallerGone;  // its caller has stopped waiting by then
    std::chrono::steady_clock::time_point LockBy;      // the folder's lock is waited for until then

    // Called under the folder's lock, before the call changes anything: a call whose caller has given up
    // (it was told the device failed) throws rather than change the device's state.
    void CheckAwaited() const {
        if (std::chrono::steady_clock::now() >= CallerGone)
            throw std::runtime_error("取得设备文件夹的锁之前，调用方已不再等待");
    }
};

// Runs Call on Gate's thread; see TDeviceGate::Run for its errors. Call must hold what it uses by value:
// it may go on after its caller has given up.
template <class T>
T RunFolderCall(TDeviceGate& Gate, std::function<T(const TFolderCallTime& Time)> Call) {
    return Gate.Run<T>([Limit = Gate.Limit(), Call = std::move(Call)] {
        const auto start = std::chrono::steady_clock::now();
        return Call(TFolderCallTime{start + Limit, start + Limit + FolderLockGrace});
    });
}
