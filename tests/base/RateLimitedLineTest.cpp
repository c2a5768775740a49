#include "base/RateLimitedLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A clock that the test moves on.
struct TTestClock {
    TRateLimitedLine::TClock::time_point Now{std::chrono::hours(1)};
    auto Function() {
        return [this] { return Now; };
    }
};

// Per key: the first line, then only counts for a minute, the count with the next line of that key.
TEST(RateLimitedLineTest, AKeyIsLoggedOnceAMinuteWithTheCountOfTheOthers) {
    TTestClock clock;
    TRateLimitedLine lines(10, clock.Function());
    EXPECT_EQ(lines.Note("10.0.0.1", "refused"), "refused");
    EXPECT_EQ(lines.Note("10.0.0.2", "refused too"), "refused too");  // another key is its own
    clock.Now += 30s;
    EXPECT_EQ(lines.Note("10.0.0.1", "refused"), std::nullopt);
    EXPECT_EQ(lines.Note("10.0.0.1", "refused"), std::nullopt);
    clock.Now += 29s;
    EXPECT_EQ(lines.Note("10.0.0.1", "refused"), std::nullopt);
    clock.Now += 1s;  // a minute after its line
    EXPECT_EQ(lines.Note("10.0.0.1", "refused"), "refused（此前一分钟内另有 3 次）");
    clock.Now += 1min;
    EXPECT_EQ(lines.Note("10.0.0.1", "refused"), "refused");  // the count went with the last line
}

// In all at most so many lines a minute, however many keys: the rest are counted and said with the next
// line logged, of whichever key; a new minute logs again.
TEST(RateLimitedLineTest, LinesOfManyKeysAreLimitedInAll) {
    TTestClock clock;
    TRateLimitedLine lines(3, clock.Function());
    std::vector<std::string> logged;
    for (int i = 0; i < 100; ++i) {
        if (auto line = lines.Note("10.0.0." + std::to_string(i), "refused " + std::to_string(i)))
            logged.push_back(*line);
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"refused 0", "refused 1", "refused 2"}));
    clock.Now += 1min;
    EXPECT_EQ(lines.Note("10.0.0.50", "refused 50"), "refused 50（另有 97 条因记录过多没有逐条记录）");
    // A key logged in the minute before is still counted as its own.
    EXPECT_EQ(lines.Note("10.0.0.0", "refused 0"), "refused 0");
    EXPECT_EQ(lines.Note("10.0.0.50", "refused 50"), std::nullopt);
}

// The counts themselves, for callers with words of their own: a key's repeats and what the limit in all
// held back.
TEST(RateLimitedLineTest, AdmitGivesBothCounts) {
    TTestClock clock;
    TRateLimitedLine lines(1, clock.Function());
    ASSERT_TRUE(lines.Admit("a"));
    EXPECT_FALSE(lines.Admit("a"));
    EXPECT_FALSE(lines.Admit("b"));
    EXPECT_FALSE(lines.Admit("c"));
    clock.Now += 1min;
    const auto counts = lines.Admit("a");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->Repeats, 1u);
    EXPECT_EQ(counts->Unlogged, 2u);
}

// A flood of keys that are never logged (beyond the limit) keeps no memory of them.
TEST(RateLimitedLineTest, KeysBeyondTheLimitAreNotKept) {
    TTestClock clock;
    TRateLimitedLine lines(2, clock.Function());
    for (int i = 0; i < 100000; ++i) lines.Admit("key " + std::to_string(i));
    clock.Now += 1min;
    // Were the others kept, their minute would be over now and each would log again with its count.
    const auto counts = lines.Admit("key 99999");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->Repeats, 0u);
    EXPECT_EQ(counts->Unlogged, 99998u);
}

}  // namespace
