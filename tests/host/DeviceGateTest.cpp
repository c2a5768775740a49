// The device gate with callers on threads of their own: turns, callers that give up before theirs or are
// cut to make room, the turn's limit and the call's, and a call that outlives its limit.

#include "host/DeviceGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/TempDir.h"
#include "tests/base/ThreadHelpers.h"

#include "host/RequestContext.h"

namespace {

using namespace std::chrono_literals;

constexpr auto Patient = 60s;  // a limit no correct run comes near

// A request whose peer the test closes, and whose connection it may cut to make room.
class TTestRequest : public TRequestContext {
public:
    bool PeerGone() const override { return Gone; }
    bool Stopping() const override { return false; }
    std::shared_ptr<TDeviceTurnClaim> DeviceTurns() const override { return Turns; }
    std::atomic<bool> Gone{false};
    const std::shared_ptr<TDeviceTurnClaim> Turns = std::make_shared<TDeviceTurnClaim>();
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

// A call on a thread of its own that holds the device until Busy opens, and returns 1; started once this
// returns.
std::thread HoldDevice(TDeviceGate& Gate, TLatch& Busy, TOutcome& Outcome,
                       const TRequestContext* Request = nullptr) {
    auto entered = std::make_shared<std::atomic<bool>>(false);
    std::thread holder = CallOnThread(
        Gate,
        [&Busy, entered] {
            *entered = true;
            Busy.Wait();
            return 1;
        },
        Outcome, Request);
    EXPECT_TRUE(WaitFor([&] { return entered->load(); }));
    return holder;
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
    std::atomic<bool> goneCalled{false};
    TOutcome first, gone, next;
    std::thread holder = HoldDevice(gate, busy, first);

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

// The listener may cut a request's connection to make room while the request waits for its turn: its
// call then never runs. Once a call of the request has started, the cut is refused, and that request's
// later calls run too.
TEST(DeviceGateTest, ARequestCutWhileItWaitsNeverCallsAndOneThatStartedCannotBeCut) {
    TDeviceGate gate("测试设备", Patient);
    TLatch busy;
    std::atomic<bool> cutCalled{false};
    TOutcome first, cut;
    TTestRequest holding, waiting;
    std::thread holder = HoldDevice(gate, busy, first, &holding);
    EXPECT_FALSE(holding.Turns->Cut());  // its call runs

    std::thread leaving = CallOnThread(
        gate,
        [&] {
            cutCalled = true;
            return 2;
        },
        cut, &waiting);
    ASSERT_TRUE(WaitFor([&] { return waiting.Turns->Waits(); }));
    EXPECT_TRUE(waiting.Turns->Cut());
    leaving.join();  // gives up while the device is still busy
    busy.Open();
    holder.join();
    EXPECT_EQ(first.Result, 1);
    EXPECT_FALSE(cutCalled);
    EXPECT_EQ(cut.Error, "连接已关闭，为新连接让位，请求没有执行");

    // The same requests again: the one that started calls again, the cut one is refused at once.
    TOutcome again, refused;
    CallOnThread(
        gate, [] { return 3; }, again, &holding)
        .join();
    CallOnThread(
        gate, [] { return 4; }, refused, &waiting)
        .join();
    EXPECT_EQ(again.Result, 3);
    EXPECT_EQ(refused.Error, "连接已关闭，为新连接让位，请求没有执行");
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

// A call that starts late in its caller's turn still gets the whole limit: the caller waits for its turn
// and then for its call, each within the limit, and gets the result although both together took longer.
TEST(DeviceGateTest, ACallThatStartsLateInItsTurnGetsTheWholeLimit) {
    constexpr auto Limit = 2000ms, Part = 1300ms;  // each wait well within the limit, both together past it
    TDeviceGate gate("测试设备", Limit);
    TLatch busy;
    TOutcome first, second;
    std::thread holder = HoldDevice(gate, busy, first);
    const auto asked = std::chrono::steady_clock::now();
    std::thread waiting = CallOnThread(
        gate,
        [&] {
            std::this_thread::sleep_for(Part);
            return 2;
        },
        second);
    std::this_thread::sleep_for(Part);  // the second caller's turn comes late in its limit
    busy.Open();
    holder.join();
    waiting.join();
    EXPECT_EQ(first.Result, 1);
    EXPECT_EQ(second.Result, 2) << second.Error;
    EXPECT_GT(std::chrono::steady_clock::now() - asked, Limit);  // it did wait past one limit in all
}

// The turn ends at a shared deadline when one is set (a request that waited for its room waits only the
// rest for the device); the call never runs then. A deadline that has passed does not hold up a caller
// whose turn is there at once.
TEST(DeviceGateTest, ATurnThatDoesNotComeInTimeFailsWithoutTheCall) {
    TDeviceGate gate("测试设备", Patient);
    TLatch busy;
    std::atomic<bool> entered{false}, calledLate{false};
    TOutcome first;
    std::thread holder = CallOnThread(
        gate,
        [&] {
            entered = true;
            busy.Wait();
            return 1;
        },
        first);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    {
        const TTurnDeadline deadline(std::chrono::steady_clock::now() + 200ms);
        try {
            gate.Run<int>([&] {
                calledLate = true;
                return 2;
            });
            ADD_FAILURE() << "a call ran beside another";
        } catch (const EDeviceUnavailable& e) {
            EXPECT_EQ(std::string(e.what()), "等待测试设备超过 60 秒，请求没有执行");
            EXPECT_EQ(e.Late(), nullptr);  // no call started
        }
    }
    busy.Open();
    holder.join();
    EXPECT_EQ(first.Result, 1);
    EXPECT_FALSE(calledLate);

    const TTurnDeadline passed(std::chrono::steady_clock::now() - 1s);
    EXPECT_EQ(gate.Run<int>([] { return 3; }), 3);
}

// A call past its limit fails its caller with the late call, whose continuations run in order once it
// has returned, with what it threw, also one given after it has returned.
TEST(DeviceGateTest, ALateCallTellsHowItEndedOnceItReturns) {
    TDeviceGate gate("测试设备", 200ms);
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        TLatch hung;
        std::shared_ptr<TLateCall> late;
        try {
            gate.Run<int>([&] {
                hung.Wait();
                if (throws) throw std::runtime_error("encoder fault");
                return 1;
            });
            ADD_FAILURE() << "a hung call returned";
        } catch (const EDeviceUnavailable& e) {
            EXPECT_EQ(std::string(e.what()), "测试设备在 0.2 秒内没有应答");
            late = e.Late();
        }
        ASSERT_NE(late, nullptr);
        const auto heard = std::make_shared<THeard>();
        late->WhenDone(heard->Listener("first"));
        late->WhenDone(heard->Listener("second"));
        hung.Open();
        const std::string outcome = throws ? "encoder fault" : "returned";
        ASSERT_TRUE(WaitFor([&] { return heard->Lines().size() == 2; }));
        late->WhenDone(heard->Listener("third"));  // after the call has returned
        ASSERT_TRUE(WaitFor([&] { return heard->Lines().size() == 3; }));
        EXPECT_EQ(heard->Lines(),
                  (std::vector<std::string>{"first: " + outcome, "second: " + outcome, "third: " + outcome}));
        // The device serves again once the late call has returned.
        ASSERT_TRUE(WaitFor([&] {
            try {
                return gate.Run<int>([] { return 4; }) == 4;
            } catch (const EDeviceUnavailable&) {
                return false;
            }
        }));
    }
}

}  // namespace
