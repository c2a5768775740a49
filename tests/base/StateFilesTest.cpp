// The state-folder file helpers: journal field escaping, appended lines and the bounded wait for a lock.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "base/StateFiles.h"
#include "tests/base/TempDir.h"

namespace {

TEST(StateFilesTest, EscapeFieldWritesBackslashBarAndLineEndsAsTwoCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain 张三", "plain 张三"},
        {"a|b", "a\\|b"},
        {"a\\b", "a\\\\b"},
        {"\r\n", "\\r\\n"},
        {"\\|\\r", "\\\\\\|\\\\r"},  // a backslash before letters stays a backslash
        {std::string("a\0b\t", 4), std::string("a\0b\t", 4)},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(EscapeField(text), escaped) << text;
        EXPECT_EQ(UnescapeField(escaped), text) << escaped;
    }
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    EXPECT_EQ(UnescapeField(EscapeField(every)), every);
    EXPECT_EQ(EscapeField(every).find_first_of("\r\n"), std::string::npos);
}

TEST(StateFilesTest, UnescapeFieldRefusesABackslashThatStartsNoEscape) {
    for (const std::string text : {"\\", "a\\", "\\x", "\\R", "\\N", "a\\tb"}) {
        EXPECT_EQ(UnescapeField(text), std::nullopt) << text;
    }
}

TEST(StateFilesTest, AppendLineFromManyThreadsKeepsEveryLineWhole) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "journal.txt";
    constexpr int Threads = 8, Lines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Long enough that a line written in pieces would show.
            const std::string line = std::string(1000, static_cast<char>('a' + t));
            for (int i = 0; i < Lines; ++i) AppendLine(file, line);
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::istringstream in(ReadFileBytes(file));
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_EQ(line, std::string(1000, line.front()));
    }
    EXPECT_EQ(count, Threads * Lines);
}

TEST(StateFilesTest, AppendLineIntoAMissingFolderRaisesAnErrorNamingTheFile) {
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "missing" / "journal.txt";
    try {
        AppendLine(file, "x");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
}

// A lock that its holder keeps is given up at the deadline with an error naming the lock file; a lock let
// go while another waits for it is had at once.
TEST(StateFilesTest, ALockIsWaitedForUntilTheDeadlineOnly) {
    using namespace std::chrono_literals;
    TTempDir dir;
    const std::filesystem::path file = dir.Path() / "hand.state";
    auto held = std::make_unique<TFileLock>(file);
    const auto asked = std::chrono::steady_clock::now();
    try {
        TFileLock second(file, asked + 200ms);
        ADD_FAILURE() << "a held lock was had twice";
    } catch (const std::runtime_error& e) {
        EXPECT_GE(std::chrono::steady_clock::now() - asked, 200ms);
        EXPECT_NE(std::string(e.what()).find(file.string() + ".lock"), std::string::npos) << e.what();
    }
    // A waiter with time left gets it once the holder lets go.
    std::promise<void> had;
    std::future<void> isHad = had.get_future();
    std::thread waiter([&] {
        try {
            TFileLock lock(file, std::chrono::steady_clock::now() + 60s);
            had.set_value();
        } catch (...) {
            had.set_exception(std::current_exception());
        }
    });
    EXPECT_EQ(isHad.wait_for(100ms), std::future_status::timeout);  // still held
    held.reset();
    EXPECT_EQ(isHad.wait_for(60s), std::future_status::ready);
    waiter.join();
    EXPECT_NO_THROW(isHad.get());
}

}  // namespace
