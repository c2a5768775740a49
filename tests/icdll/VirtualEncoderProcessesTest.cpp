// The ICDLL library in several processes on one encoder (POSIX: the processes are forked).

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/icdll/VirtualEncoderCalls.h"

namespace {

using namespace VirtualEncoderCalls;

// Writers in other processes replace the card whole, so every read sees one of the written cards, and
// lose no update of each other (every beep counts).
TEST_F(VirtualEncoderTest, ProcessesSharingAnEncoderSeeWholeCards) {
    Encoder.Put(TCardKind::Blank);
    ASSERT_EQ(Open(Root()), ICDLL_OK);
    const std::set<std::string> written = {CardA, CardB};
    std::vector<pid_t> children;
    for (const std::string& data : written) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < 40; ++i) {
                failures += Issue(data) != ICDLL_OK;
                _beep();
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    int reads = 0;
    std::vector<int> exitCodes;
    while (exitCodes.size() < children.size()) {
        const TRead read = Read();
        ++reads;
        if (read.Code == ICDLL_OK) {
            EXPECT_TRUE(written.count(read.Data)) << read.Data;
        } else {
            EXPECT_EQ(read.Code, ICDLL_BLANK_CARD);  // before the first write
        }
        int status = 0;
        if (::waitpid(-1, &status, WNOHANG) > 0)
            exitCodes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    EXPECT_EQ(exitCodes, std::vector<int>(children.size(), 0));
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(written.count(Encoder.Slot().Data));
    EXPECT_EQ(Encoder.Slot().Beeps, 80);
}

}  // namespace
