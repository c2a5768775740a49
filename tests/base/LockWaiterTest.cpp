#include "base/LockWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>

#include "tests/base/TempDir.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A lock that is taken in time gives what taking it gave, success or failure, and gives nothing back.
TEST(LockWaiterTest, ALockTakenInTimeGivesItsResult) {
    const std::error_code failures[] = {{}, std::make_error_code(std::errc::bad_file_descriptor)};
    for (const std::error_code& failure : failures) {
        std::atomic<int> givenBack{0};
        const auto taken = WaitForLock([&] { return failure; }, [&] { ++givenBack; }, TClock::now() + 30s);
        ASSERT_TRUE(taken);
        EXPECT_EQ(*taken, failure);
        EXPECT_EQ(givenBack, 0);
    }
}

// A lock still waited for at the deadline: the wait ends then, and the lock got later is given back at
// once by the waiting thread.
TEST(LockWaiterTest, ALockGotAfterTheDeadlineIsGivenBack) {
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic<bool> givenBack{false};
    const auto start = TClock::now();
    const auto taken = WaitForLock(
        [release] {
            release.wait();  // the holder lets go only when the test says so
            return std::error_code();
        },
        [&] { givenBack = true; }, start + 100ms);
    EXPECT_FALSE(taken);
    EXPECT_GE(TClock::now() - start, 100ms);
    EXPECT_FALSE(givenBack);
    released.set_value();
    EXPECT_TRUE(WaitFor([&] { return givenBack.load(); }));
}

}  // namespace
