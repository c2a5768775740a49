// The operating-system interface where only POSIX has it: appends and locks between processes, a short
// write taken back, permission bits, FIFOs, time zones, stop signals, the process's own number and name,
// what a started program inherits and how a signal's end is told.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "base/Os.h"
#include "base/PathText.h"
#include "base/StateFiles.h"
#include "tests/base/ProgramRun.h"
#include "tests/base/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs Job in a child process; its exit code, or -1 when it did not end within the limit (it is killed).
int RunInChild(const std::function<int()>& Job, std::chrono::seconds Limit = 60s) {
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(Job());
    if (child < 0) return -1;
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, Limit)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Os::TFile Open(const fs::path& File, Os::TAccess Access) {
    std::error_code error;
    Os::TFile file = Os::OpenFile(File, {.Access = Access, .Create = true}, error);
    EXPECT_FALSE(error) << File << ": " << error.message();
    return file;
}

TEST(OsTest, AppendsFromSeveralProcessesNeverTearAnEntry) {
    TTempDir dir;
    const fs::path file = dir.Path() / "journal.txt";
    constexpr int Processes = 4, Entries = 200, Length = 20000;  // long entries: a torn one would show
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::error_code error;
            Os::TFile own = Os::OpenFile(file, {.Access = Os::TAccess::Append, .Create = true}, error);
            const std::string entry = std::string(Length, static_cast<char>('a' + p)) + "\n";
            for (int i = 0; !error && i < Entries; ++i) error = Os::AppendWhole(own, entry);
            std::_Exit(error ? 1 : 0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_TRUE(WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream in(ReadFileBytes(file));
    std::map<char, int> counts;
    for (std::string line; std::getline(in, line);) {
        ASSERT_EQ(line, std::string(Length, line.front()));
        ++counts[line.front()];
    }
    for (int p = 0; p < Processes; ++p) EXPECT_EQ(counts[static_cast<char>('a' + p)], Entries);
}

// A write cut short by a size limit (as by a full disk) is taken back: the file keeps whole entries only.
TEST(OsTest, AShortAppendIsTakenBack) {
    TTempDir dir;
    const fs::path file = dir.Path() / "log.txt";
    WriteFileBytes(file, "first\n");
    const int code = RunInChild([&] {  // the limit applies to the child alone
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit low{10, limit.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &low) != 0) return 3;
        std::error_code error;
        Os::TFile log = Os::OpenFile(file, {.Access = Os::TAccess::Append}, error);
        if (error) return 4;
        error = Os::AppendWhole(log, "an entry that does not fit\n");
        if (error != std::errc::no_space_on_device) return 1;
        return Os::AppendWhole(log, "ok\n") ? 2 : 0;  // right after the last whole entry
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFileBytes(file), "first\nok\n");
}

// Another process holds the lock: the wait gives up at the deadline (naming the lock file, through the
// state files' lock); once the holder lets go, a waiter with time left has it.
TEST(OsTest, ALockHeldByAnotherProcessIsWaitedForUntilTheDeadlineOnly) {
    TTempDir dir;
    const fs::path file = dir.Path() / "hand.state";
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(locked[0]);
        ::close(release[1]);  // the parent's copy alone keeps the holder
        TFileLock lock(file);
        char byte = 'L';
        if (::write(locked[1], &byte, 1) != 1) std::_Exit(1);
        static_cast<void>(::read(release[0], &byte, 1));  // until the parent lets it go
        std::_Exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);

    const auto asked = std::chrono::steady_clock::now();
    Os::TFile mine = Open(file.string() + ".lock", Os::TAccess::ReadWrite);
    EXPECT_EQ(Os::TryLock(mine, Os::TLockKind::Shared), std::errc::operation_would_block);
    EXPECT_EQ(Os::LockUntil(mine, asked + 300ms), std::errc::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
    EXPECT_FALSE(mine.IsOpen());  // its handle went to the waiter that gave up
    try {
        TFileLock second(file, std::chrono::steady_clock::now() + 100ms);
        ADD_FAILURE() << "a lock held by another process was had";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file.string() + ".lock"), std::string::npos) << e.what();
    }

    std::future<std::error_code> had = std::async(std::launch::async, [&] {
        Os::TFile waiter = Open(file.string() + ".lock", Os::TAccess::ReadWrite);
        std::error_code error = Os::LockUntil(waiter, std::chrono::steady_clock::now() + 60s);
        // Had: nobody else may have it now.
        Os::TFile third = Open(file.string() + ".lock", Os::TAccess::Read);
        if (!error && Os::TryLock(third, Os::TLockKind::Shared) != std::errc::operation_would_block)
            error = std::make_error_code(std::errc::invalid_argument);
        return error;
    });
    EXPECT_EQ(had.wait_for(100ms), std::future_status::timeout);  // still held
    ::close(release[1]);                                          // the holder ends
    ASSERT_EQ(had.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(had.get());
    int status = 0;
    EXPECT_TRUE(WaitFor([&] { return ::waitpid(holder, &status, WNOHANG) == holder; }));
    ::close(locked[0]);
}

TEST(OsTest, AReplacedFileGetsTheAskedPermissionsOrKeepsItsOwn) {
    TTempDir dir;
    const fs::path file = dir.Path() / "state.txt";
    const mode_t mask = ::umask(077);  // not applied to a replacement
    EXPECT_FALSE(Os::ReplaceWhole(file, "one", {.Permissions = fs::perms(0644)}));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    fs::permissions(file, fs::perms(0600));
    EXPECT_FALSE(Os::ReplaceWhole(file, "two", {.Permissions = fs::perms(0640), .KeepPermissions = true}));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    ::umask(mask);
    EXPECT_EQ(ReadFileBytes(file), "two");
}

TEST(OsTest, ReadWholeFileDoesNotHangOnAFifo) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(Os::ReadWholeFile(dir.Path() / "fifo").Outcome, Os::TFileContents::NotRegular);
}

TEST(OsTest, LocalTimeFollowsTheTimeZone) {
    struct TCase {
        const char* Zone;
        std::time_t Moment;
        int Year, Month, Day, Hour, Minute;
        int Dst;
    };
    const TCase cases[] = {
        {"UTC0", 0, 1970, 1, 1, 0, 0, 0},
        {"CST-8", 0, 1970, 1, 1, 8, 0, 0},
        {"<+0545>-5:45", 0, 1970, 1, 1, 5, 45, 0},
        {"EST5EDT,M3.2.0,M11.1.0", 1720000000, 2024, 7, 3, 5, 46, 1},  // daylight saving
        {"EST5EDT,M3.2.0,M11.1.0", 1704067200, 2023, 12, 31, 19, 0, 0},
    };
    const char* was = std::getenv("TZ");
    const std::string saved = was ? was : "";
    for (const TCase& c : cases) {
        ::setenv("TZ", c.Zone, 1);
        ::tzset();
        const std::optional<std::tm> tm = Os::LocalTime(c.Moment);
        ASSERT_TRUE(tm) << c.Zone;
        EXPECT_EQ(tm->tm_year + 1900, c.Year) << c.Zone;
        EXPECT_EQ(tm->tm_mon + 1, c.Month) << c.Zone;
        EXPECT_EQ(tm->tm_mday, c.Day) << c.Zone;
        EXPECT_EQ(tm->tm_hour, c.Hour) << c.Zone;
        EXPECT_EQ(tm->tm_min, c.Minute) << c.Zone;
        EXPECT_EQ(tm->tm_isdst, c.Dst) << c.Zone;
    }
    if (was)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// SIGINT, SIGTERM and SIGHUP each end the wait of a process that blocked them, and end nothing else.
TEST(OsTest, AStopWaitEndsOnAStopSignalOrARequest) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EQ(RunInChild([signal] {
                      Os::BlockStopSignals();
                      Os::TStopWait stop;
                      std::future<bool> waited = std::async(std::launch::async, [&] { return stop.Wait(); });
                      ::kill(::getpid(), signal);
                      return waited.wait_for(30s) == std::future_status::ready && waited.get() ? 0 : 1;
                  }),
                  0)
            << signal;
    }
    // A stop requested from inside (a service's stop) ends it the same way.
    EXPECT_EQ(RunInChild([] {
                  Os::BlockStopSignals();
                  Os::TStopWait stop;
                  std::future<bool> waited = std::async(std::launch::async, [&] { return stop.Wait(); });
                  Os::RequestStop();
                  return waited.wait_for(30s) == std::future_status::ready && waited.get() ? 0 : 1;
              }),
              0);
}

TEST(OsTest, ALibraryThatCannotBeLoadedIsNamedInTheReason) {
    std::string why;
    EXPECT_FALSE(Os::TSharedLibrary::Load("/nonexistent/libnothing.so", why));
    EXPECT_NE(why.find("libnothing.so"), std::string::npos) << why;
}

// The processors counted are the ones this thread may run on, as taskset or a container narrows them.
TEST(OsTest, TheProcessorCountFollowsTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(Os::ProcessorCount(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(Os::ProcessorCount(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(OsTest, TheProcessKnowsItsNumberAndItsFile) {
    EXPECT_EQ(Os::CurrentProcessId(), ::getpid());
    std::error_code error;
    EXPECT_EQ(Os::ProgramFile(error).filename(), "base_os_test");
    EXPECT_FALSE(error);
}

// A started program holds none of this process's descriptors, not even one that lacks close-on-exec: a lock
// (or a socket) of this process goes when this process lets go of it, however long the program runs.
TEST(OsTest, AStartedProgramInheritsNothingButItsStreams) {
    TTempDir dir;
    const fs::path file = dir.Path() / "held";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);  // inherited by a plain fork and exec
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::error_code error;
    Os::TChildProcess child = Os::TChildProcess::Start(
        {.Program = PathFromUtf8(BuildProgram("test-child")), .Arguments = {"sleep"}}, error);
    ASSERT_FALSE(error) << error.message();
    ::close(fd);
    const int other = ::open(file.c_str(), O_RDWR);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the program holds the lock";
    ::close(other);
    EXPECT_TRUE(child.Running());
}

// A program that a signal ended says 128 + the signal, as a shell does; a stop is SIGTERM.
TEST(OsTest, AProgramThatASignalEndedGives128PlusTheSignal) {
    std::error_code error;
    Os::TChildProcess child = Os::TChildProcess::Start(
        {.Program = PathFromUtf8(BuildProgram("test-child")), .Arguments = {"sleep"}}, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_FALSE(child.Stop());
    EXPECT_EQ(child.Wait(60s), 128 + SIGTERM);
    child = Os::TChildProcess::Start(
        {.Program = PathFromUtf8(BuildProgram("test-child")), .Arguments = {"sleep"}}, error);
    child.Kill();
    EXPECT_EQ(child.Wait(0s), 128 + SIGKILL);
}

}  // namespace
