// The device gate with callers on threads of their own: turns, callers that give up before theirs, and
// a call that outlives its limit.

#include "host/DeviceGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/RequestContext.h"

namespace {

using namespace std::chrono_literals;

constexpr auto Patient = 60s;  // a limit no correct run comes near

// A call that blocks until the test opens it.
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

// A request whose peer the test closes.
class TTestRequest : public TRequestContext {
public:
    bool PeerGone() const override { return Gone; }
    bool Stopping() const override { return false; }
    std::atomic<bool> Gone{false};
};

// The result of a call made on a thread of its own, or the message of its error.
struct TOutcome {
    std::optional<int> Result;
    std::string Error;
};

std::thread CallOnThread(TDeviceGate& Gate, std::function<int()> Call, TOutcome& Outcome,
                         const TRequestContext* Request = nullptr) {
    return std::thread([&Gate, Call = std::move(Call), &Outcome, Request] {
        std::optional<TRequestScope> scope;
        if (Request != nullptr) scope.emplace(*Request);
        try {
            Outcome.Result = Gate.Run<int>(Call);
        } catch (const EDeviceUnavailable& e) {
            Outcome.Error = e.what();
        }
    });
}

TEST(DeviceGateTest, CallersAtOnceTakeTurnsAndEachGetsItsOwnResult) {
    TDeviceGate gate("测试设备", Patient);
    constexpr int Callers = 16;
    std::atomic<int> running{0}, calls{0};
    std::atomic<bool> overlapped{false};
    std::vector<TOutcome> outcomes(Callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < Callers; ++i) {
        threads.push_back(CallOnThread(
            gate,
            [&, i] {
                if (++running > 1) overlapped = true;
                std::this_thread::sleep_for(1ms);  // long enough for the others to queue up
                ++calls;
                --running;
                return i;
            },
            outcomes[static_cast<std::size_t>(i)]));
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(calls, Callers);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < Callers; ++i) {
        EXPECT_EQ(outcomes[static_cast<std::size_t>(i)].Result, i);
        EXPECT_EQ(outcomes[static_cast<std::size_t>(i)].Error, "");
    }
}

// A waiting caller whose PMS has gone gives up without calling, and the one behind it still gets the
// device once it is free.
TEST(DeviceGateTest, ACallerWhosePeerHasGoneGivesUpAndTheNextStillGetsItsTurn) {
    TDeviceGate gate("测试设备", Patient);
    TLatch busy;
    std::atomic<bool> entered{false}, goneCalled{false};
    TOutcome first, gone, next;
    std::thread holder = CallOnThread(
        gate,
        [&] {
            entered = true;
            busy.Wait();
            return 1;
        },
        first);
    for (const auto giveUp = std::chrono::steady_clock::now() + Patient;
         !entered && std::chrono::steady_clock::now() < giveUp;)
        std::this_thread::yield();
    EXPECT_TRUE(entered);

    TTestRequest request;
    std::thread leaving = CallOnThread(
        gate,
        [&] {
            goneCalled = true;
            return 2;
        },
        gone, &request);
    std::thread waiting = CallOnThread(
        gate, [] { return 3; }, next);
    request.Gone = true;
    leaving.join();  // gives up while the device is still busy
    busy.Open();
    holder.join();
    waiting.join();

    EXPECT_EQ(first.Result, 1);
    EXPECT_FALSE(goneCalled);
    EXPECT_EQ(gone.Error, "PMS 已经断开连接，请求没有执行");
    EXPECT_EQ(next.Result, 3);
}

// A call past its limit fails its caller; until it returns, every other caller fails at once, and once it
// has returned the device serves again.
TEST(DeviceGateTest, ACallPastItsLimitKeepsTheDeviceBusyUntilItReturns) {
    TDeviceGate gate("测试设备", 200ms);
    TLatch hung;
    std::atomic<bool> returned{false};
    try {
        gate.Run<int>([&] {
            hung.Wait();
            returned = true;
            return 1;
        });
        ADD_FAILURE() << "a hung call returned";
    } catch (const EDeviceUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), "测试设备在 0.2 秒内没有应答");
    }
    try {
        gate.Run<int>([] { return 2; });
        ADD_FAILURE() << "a call ran beside a hung one";
    } catch (const EDeviceUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), "测试设备仍在执行一个超时的操作，请求没有执行");
    }

    hung.Open();
    std::optional<int> result;  // callers fail at once until the late call has returned
    for (const auto giveUp = std::chrono::steady_clock::now() + Patient;
         !result && std::chrono::steady_clock::now() < giveUp;) {
        try {
            result = gate.Run<int>([] { return 3; });
        } catch (const EDeviceUnavailable&) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, 3);
}

}  // namespace
