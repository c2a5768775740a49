// The operating-system interface on every system: whole appends from several writers, the lock with a time
// limit between open files, atomic replacement under a reader, whole-file reads, stop waits, libraries.
// What only POSIX has (other processes, signals, permission bits, time zones) is in OsPosixTest.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/Os.h"
#include "tests/base/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Os::TFile Open(const fs::path& File, Os::TAccess Access) {
    std::error_code error;
    Os::TFile file = Os::OpenFile(File, {.Access = Access, .Create = true}, error);
    EXPECT_FALSE(error) << File << ": " << error.message();
    return file;
}

// Writers on files of their own, as the log's writers of several programs are: no entry torn, none lost.
TEST(OsTest, AppendsFromSeveralOpenFilesNeverTearAnEntry) {
    TTempDir dir;
    const fs::path file = dir.Path() / "journal.txt";
    constexpr int Writers = 4, Entries = 200, Length = 20000;  // long entries: a torn one would show
    std::vector<std::future<std::error_code>> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.push_back(std::async(std::launch::async, [&file, w] {
            std::error_code error;
            Os::TFile own = Os::OpenFile(file, {.Access = Os::TAccess::Append, .Create = true}, error);
            const std::string entry = std::string(Length, static_cast<char>('a' + w)) + "\n";
            for (int i = 0; !error && i < Entries; ++i) error = Os::AppendWhole(own, entry);
            return error;
        }));
    }
    for (auto& writer : writers) {
        ASSERT_EQ(writer.wait_for(60s), std::future_status::ready);
        const std::error_code error = writer.get();
        EXPECT_FALSE(error) << error.message();
    }
    std::istringstream in(ReadFileBytes(file));
    std::map<char, int> counts;
    for (std::string line; std::getline(in, line);) {
        ASSERT_TRUE(line.size() == Length && line.find_first_not_of(line.front()) == std::string::npos)
            << "a torn entry of " << line.size() << " bytes, after " << counts[line.front()] << " whole ones";
        ++counts[line.front()];
    }
    for (int w = 0; w < Writers; ++w) EXPECT_EQ(counts[static_cast<char>('a' + w)], Entries);
}

// Another open file holds the lock: the wait gives up at the deadline, its file closed; once the holder lets
// go, a waiter with time left has it, and nobody else meanwhile.
TEST(OsTest, ALockHeldByAnotherOpenFileIsWaitedForUntilTheDeadlineOnly) {
    TTempDir dir;
    const fs::path file = dir.Path() / "hand.state.lock";
    Os::TFile holder = Open(file, Os::TAccess::ReadWrite);
    ASSERT_FALSE(Os::TryLock(holder, Os::TLockKind::Exclusive));

    const auto asked = std::chrono::steady_clock::now();
    Os::TFile mine = Open(file, Os::TAccess::ReadWrite);
    EXPECT_EQ(Os::TryLock(mine, Os::TLockKind::Shared), std::errc::operation_would_block);
    EXPECT_EQ(Os::LockUntil(mine, asked + 300ms), std::errc::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
    EXPECT_FALSE(mine.IsOpen());  // its handle went to the waiter that gave up

    std::future<std::error_code> had = std::async(std::launch::async, [&] {
        Os::TFile waiter = Open(file, Os::TAccess::ReadWrite);
        std::error_code error = Os::LockUntil(waiter, std::chrono::steady_clock::now() + 60s);
        // Had: nobody else may have it now.
        Os::TFile third = Open(file, Os::TAccess::Read);
        if (!error && Os::TryLock(third, Os::TLockKind::Shared) != std::errc::operation_would_block)
            error = std::make_error_code(std::errc::invalid_argument);
        return error;
    });
    EXPECT_EQ(had.wait_for(100ms), std::future_status::timeout);  // still held
    holder.Close();
    ASSERT_EQ(had.wait_for(60s), std::future_status::ready);
    const std::error_code error = had.get();
    EXPECT_FALSE(error) << error.message();
}

TEST(OsTest, SharedLocksGoTogetherAndExcludeAnExclusiveOne) {
    TTempDir dir;
    const fs::path file = dir.Path() / "keybridge.lock";
    Os::TFile first = Open(file, Os::TAccess::ReadWrite), second = Open(file, Os::TAccess::Read),
              third = Open(file, Os::TAccess::Read);
    EXPECT_FALSE(Os::TryLock(first, Os::TLockKind::Exclusive));
    EXPECT_EQ(Os::TryLock(second, Os::TLockKind::Shared), std::errc::operation_would_block);
    first.Close();
    EXPECT_FALSE(Os::TryLock(second, Os::TLockKind::Shared));
    EXPECT_FALSE(Os::TryLock(third, Os::TLockKind::Shared));
    Os::TFile fourth = Open(file, Os::TAccess::ReadWrite);
    EXPECT_EQ(Os::TryLock(fourth, Os::TLockKind::Exclusive), std::errc::operation_would_block);
    // A deadline already past: one try, then given up.
    EXPECT_EQ(Os::LockUntil(fourth, std::chrono::steady_clock::now()), std::errc::timed_out);
    EXPECT_FALSE(fourth.IsOpen());
}

// A reader (ReadWholeFile, as the programs read) never sees a part of a file being replaced, nor no file at
// all.
TEST(OsTest, AReplacedFileIsTheOldOrTheNewNeverAPart) {
    TTempDir dir;
    const fs::path file = dir.Path() / "Option.ini";
    const std::string older(64 * 1024, 'a'), newer(192 * 1024, 'b');
    ASSERT_FALSE(Os::ReplaceWhole(file, older, {}));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) EXPECT_FALSE(Os::ReplaceWhole(file, i % 2 == 0 ? newer : older, {}));
        done = true;
    });
    int reads = 0;
    while (!done) {
        const Os::TFileContents read = Os::ReadWholeFile(file);
        const std::string& seen = read.Bytes;
        if (seen != older && seen != newer) {
            ADD_FAILURE() << "a file of " << seen.size() << " bytes: " << read.Outcome << " "
                          << read.Error.message();
            break;
        }
        ++reads;
        // Windows renames nothing over a file that is open: a reader that never lets go would starve the
        // writer there, as no real one does.
        std::this_thread::sleep_for(1ms);
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"Option.ini"});  // no temporary file left
    // Into a folder that is not there: an error, and nothing is left behind.
    EXPECT_EQ(Os::ReplaceWhole(dir.Path() / "missing" / "x", "x", {}), std::errc::no_such_file_or_directory);
}

TEST(OsTest, ReadWholeFileTellsAFileFromWhatIsNotOne) {
    TTempDir dir;
    WriteFileBytes(dir.Path() / "a.ini", std::string("x\0y", 3));
    const Os::TFileContents read = Os::ReadWholeFile(dir.Path() / "a.ini");
    EXPECT_EQ(read.Outcome, Os::TFileContents::Read);
    EXPECT_EQ(read.Bytes, std::string("x\0y", 3));
    EXPECT_EQ(Os::ReadWholeFile(dir.Path() / "none.ini").Outcome, Os::TFileContents::Missing);
    EXPECT_EQ(Os::ReadWholeFile(dir.Path() / "a.ini" / "x").Outcome, Os::TFileContents::Missing);
    EXPECT_EQ(Os::ReadWholeFile(dir.Path()).Outcome, Os::TFileContents::Folder);
}

TEST(OsTest, NamesFileSeesAFileMovedOrReplaced) {
    TTempDir dir;
    const fs::path name = dir.Path() / "20260101.LOG";
    Os::TFile log = Open(name, Os::TAccess::Append);
    EXPECT_TRUE(Os::NamesFile(name, log));
    fs::rename(name, dir.Path() / "moved.LOG");
    EXPECT_FALSE(Os::NamesFile(name, log));
    WriteFileBytes(name, "");
    EXPECT_FALSE(Os::NamesFile(name, log));
    EXPECT_TRUE(Os::NamesFile(dir.Path() / "moved.LOG", log));
}

TEST(OsTest, AStopWaitEndsOnCancel) {
    Os::TStopWait stop;
    std::future<bool> waited = std::async(std::launch::async, [&] {
        Os::BlockStopSignals();  // this thread's own mask: the cancel's signal kills nothing
        return stop.Wait();
    });
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    stop.Cancel();
    ASSERT_EQ(waited.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(stop.Wait());  // after a cancel, at once
}

TEST(OsTest, ASharedLibraryIsLoadedAndItsFunctionsFound) {
    std::string why;
    EXPECT_FALSE(Os::TSharedLibrary::Load("/nonexistent/libnothing.so", why));
    EXPECT_FALSE(why.empty());
    const std::optional<Os::TSharedLibrary> library = Os::TSharedLibrary::Load(KEYBRIDGE_TEST_LIBRARY, why);
    ASSERT_TRUE(library) << why;
    EXPECT_NE(library->Function("OpenPort"), nullptr);
    EXPECT_NE(library->Function("_beep"), nullptr);
    EXPECT_EQ(library->Function("NoSuchFunction"), nullptr);
}

TEST(OsTest, TheProcessKnowsItsFolderRightsAndItsFile) {
    TTempDir dir;
    EXPECT_FALSE(Os::CheckWritableFolder(dir.Path()));
    EXPECT_EQ(Os::CheckWritableFolder(dir.Path() / "missing"), std::errc::no_such_file_or_directory);
    std::error_code error;
    const fs::path program = Os::ProgramFile(error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(program.is_absolute()) << program;
    EXPECT_TRUE(fs::is_regular_file(program)) << program;
}

}  // namespace
