// The status report is the main thread's: its calls pass there and abort, saying where, on any other
// thread in a debug build.

#include "host/StatusReport.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/ThreadRules.h"

namespace {

TEST(ThreadRulesTest, TheStatusReportIsTheMainThreads) {
    ClearStatusReport();
#ifndef NDEBUG
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { ClearStatusReport(); }).join(),
                 "StatusReport\\.cpp:[0-9]+: ClearStatusReport: may be called on the main thread only");
#endif
}

}  // namespace
