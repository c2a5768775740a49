// The main-thread check: silent on the main thread and on a thread that stands in for it, fatal with a
// clear message on any other thread in a debug build, gone with NDEBUG.

#include "base/ThreadRules.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs Call on a thread of its own and waits for it.
template <class TCall>
void OnOtherThread(TCall Call) {
    std::thread(Call).join();
}

TEST(ThreadRulesTest, TheMainThreadAndItsStandInPass) {
    EXPECT_TRUE(OnMainThread());
    AssertMainThread();
    bool other = true, standIn = false;
    OnOtherThread([&] {
        other = OnMainThread();
        const TMainThreadStandIn mainThread;
        standIn = OnMainThread();
        AssertMainThread();
    });
    EXPECT_FALSE(other);
    EXPECT_TRUE(standIn);
}

#ifdef NDEBUG
TEST(ThreadRulesTest, ReleaseBuildsDoNotCheck) {
    OnOtherThread([] { AssertMainThread(); });
}
#else
TEST(ThreadRulesTest, AnotherThreadAbortsSayingWhoCalledWhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(OnOtherThread([] { AssertMainThread(); }),
                 "ThreadRulesTest\\.cpp:[0-9]+: .*: may be called on the main thread only");
    // A stand-in's end ends its standing in.
    EXPECT_DEATH(OnOtherThread([] {
                     { const TMainThreadStandIn mainThread; }
                     AssertMainThread();
                 }),
                 "may be called on the main thread only");
}
#endif

}  // namespace
