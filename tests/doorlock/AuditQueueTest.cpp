// The audit rows on their way to the table, without a database: the writer's side is driven by the test.

#include "doorlock/AuditQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "doorlock/AuditSpool.h"
#include "tests/base/TempDir.h"

namespace {

using namespace std::chrono_literals;

TIssueCardRecord Row(const std::string& RegisterId) {
    TIssueCardRecord row;
    row.RegisterId = RegisterId;
    row.CardNo = "1";
    row.RoomNo = "000101";
    row.OpratingTime = 45322.5;
    return row;
}

class AuditQueueTest : public ::testing::Test {
protected:
    std::filesystem::path Spool() const { return FDir.Path() / "audit-spool.txt"; }
    // A queue whose waits for the spool never run out here: a test's disk does not stall.
    std::unique_ptr<TAuditQueue> Queue() {
        return std::make_unique<TAuditQueue>(
            Spool(), [this](const std::string& Text) { FLog.push_back(Text); }, [] {},
            TAuditWaits{.Spool = 60s, .Close = 60s});
    }
    TTempDir FDir;
    std::vector<std::string> FLog;
};

// A waiting caller's row goes before older rows; a failed attempt ends the wait of every caller (each logs
// its own); the first row that goes in after failures says so; once none waits, the spool is emptied.
TEST_F(AuditQueueTest, CallersRowsGoFirstAndAFailureEndsEveryWait) {
    auto queuePtr = Queue();
    TAuditQueue& queue = *queuePtr;
    const auto a = queue.Add(Row("A"));
    const auto b = queue.Add(Row("B"));
    EXPECT_GT(std::filesystem::file_size(Spool()), 0u) << "flushed before Add returned";
    EXPECT_EQ(queue.AwaitFirstAttempt(a, 0ms), std::nullopt);

    auto attempt = queue.Next();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->Row.RegisterId, "A");
    EXPECT_FALSE(queue.Finish(*attempt, "down", 0)) << "no caller waits any more";
    EXPECT_EQ(queue.AwaitFirstAttempt(a, 0ms), "down");
    EXPECT_EQ(queue.AwaitFirstAttempt(b, 0ms), "down");
    EXPECT_TRUE(FLog.empty()) << "the callers log what they waited for";

    attempt = queue.Next();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->EqualRowsBefore, 0) << "the begun insert is remembered";
    EXPECT_FALSE(queue.Finish(*attempt, "still down", 0));
    EXPECT_TRUE(FLog.empty()) << "the same spell of failures";

    const auto c = queue.Add(Row("C"));
    attempt = queue.Next();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->Row.RegisterId, "C") << "a waiting caller's row goes first";
    EXPECT_FALSE(queue.Finish(*attempt, "", 0));
    EXPECT_EQ(queue.AwaitFirstAttempt(c, 0ms), "");
    EXPECT_EQ(FLog, std::vector<std::string>{"记录库又可以写入了，正在补写等待的发卡记录"});

    for (const char* next : {"A", "B"}) {
        attempt = queue.Next();
        ASSERT_TRUE(attempt);
        EXPECT_EQ(attempt->Row.RegisterId, next);
        queue.Finish(*attempt, "", std::nullopt);
    }
    EXPECT_FALSE(queue.Next());
    EXPECT_TRUE(queue.WaitEmpty(0ms));
    EXPECT_TRUE(queue.WaitSpooled(60s));
    EXPECT_EQ(std::filesystem::file_size(Spool()), 0u);
    const TAuditQueue::TLeft left = queue.Close();
    EXPECT_EQ(left.Lost + left.Spooled + left.Owed, 0u);
}

// Rows still waiting at the end stay in the spool, with the count noted before an insert began, and the
// next queue on that spool gives them back, in order, with nobody waiting for them: their first failure
// is logged, once for the spell.
TEST_F(AuditQueueTest, RowsLeftAtTheEndComeBackWithTheirBeginNotes) {
    {
        auto queuePtr = Queue();
        TAuditQueue& queue = *queuePtr;
        queue.Add(Row("A"));
        queue.Add(Row("B"));
        const auto attempt = queue.Next();
        ASSERT_TRUE(attempt);
        queue.NoteBegin(*attempt, 4);
        const TAuditQueue::TLeft left = queue.Close();
        EXPECT_EQ(left.Spooled, 2u);
        EXPECT_EQ(left.Lost, 0u);
        EXPECT_EQ(left.SpoolFile, Spool().string());
    }
    auto queuePtr = Queue();
    TAuditQueue& queue = *queuePtr;
    EXPECT_TRUE(queue.Waiting());
    for (int i = 0; i < 2; ++i) {
        const auto attempt = queue.Next();
        ASSERT_TRUE(attempt);
        EXPECT_EQ(attempt->Row, Row("A"));
        EXPECT_EQ(attempt->EqualRowsBefore, 4);
        EXPECT_FALSE(queue.Finish(*attempt, "locked", 4));
    }
    EXPECT_EQ(FLog, std::vector<std::string>{"locked"}) << "nobody waited for it: said once for the spell";
    for (const char* next : {"A", "B"}) {
        const auto attempt = queue.Next();
        ASSERT_TRUE(attempt);
        EXPECT_EQ(attempt->Row, Row(next));
        if (attempt->Row == Row("B")) {
            EXPECT_EQ(attempt->EqualRowsBefore, std::nullopt);
        }
        EXPECT_FALSE(queue.Finish(*attempt, "", attempt->EqualRowsBefore));
    }
    EXPECT_EQ(FLog, (std::vector<std::string>{"locked", "记录库又可以写入了，正在补写等待的发卡记录"}));
    EXPECT_FALSE(queue.Waiting());
    EXPECT_TRUE(queue.WaitSpooled(60s));
    EXPECT_EQ(TAuditSpool::CountUndone(Spool()), 0u);
}

// A spool that cannot take rows (its path is a folder): rows wait in memory, reach the table all the same,
// and one still waiting at the end is counted as lost.
TEST_F(AuditQueueTest, RowsTheSpoolCannotTakeWaitInMemory) {
    std::filesystem::create_directory(Spool());
    auto queuePtr = Queue();
    TAuditQueue& queue = *queuePtr;
    queue.Add(Row("A"));
    queue.Add(Row("B"));
    const auto attempt = queue.Next();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->Seq, 0u);
    queue.Finish(*attempt, "", std::nullopt);
    const TAuditQueue::TLeft left = queue.Close();
    EXPECT_EQ(left.Lost, 1u);
    EXPECT_EQ(left.Spooled, 0u);
}

}  // namespace
