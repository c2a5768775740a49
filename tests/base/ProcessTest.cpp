// Programs started through the operating-system interface (TChildProcess), with the test-child program:
// arguments and environment as given, the standard streams in their files, exit codes, waits with a limit,
// a stop as the system's, a kill.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Os.h"
#include "base/PathText.h"
#include "tests/base/ProgramRun.h"
#include "tests/base/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The child's output without the CR that a Windows console program puts before each LF.
std::string Text(std::string Bytes) {
    std::erase(Bytes, '\r');
    return Bytes;
}

class ProcessTest : public ::testing::Test {
protected:
    // test-child with these arguments, its output and errors in the folder's files.
    Os::TChildProcess Start(std::vector<std::string> Arguments, Os::TProgramStart Start = {}) {
        Start.Program = PathFromUtf8(BuildProgram("test-child"));
        Start.Arguments = std::move(Arguments);
        if (!Start.Output) Start.Output = Out();
        if (!Start.Errors) Start.Errors = Err();
        std::error_code error;
        Os::TChildProcess child = Os::TChildProcess::Start(Start, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_TRUE(child.Running());
        return child;
    }
    // Runs it to its end; its exit code.
    int Run(std::vector<std::string> Arguments, Os::TProgramStart Start = {}) {
        Os::TChildProcess child = this->Start(std::move(Arguments), std::move(Start));
        const std::optional<int> code = child.Wait(60s);
        EXPECT_TRUE(code);
        EXPECT_FALSE(child.Running());
        return code.value_or(-1);
    }
    fs::path Out() const { return FDir.Path() / "out.txt"; }
    fs::path Err() const { return FDir.Path() / "err.txt"; }
    std::string Output() const { return Text(ReadFileBytes(Out())); }

    TTempDir FDir;
};

// Each argument arrives whole and unchanged: no shell splits or expands it, and on Windows the command
// line's quoting is read back as it was meant (quotes, backslashes before them, empty arguments).
TEST_F(ProcessTest, ArgumentsArriveAsTheyWereGiven) {
    const std::vector<std::string> arguments = {
        "plain",    "two words", "",       "tab\there", "say \"hi\"", "back\\slash", "end\\", "\\\"",
        "a\\\\\"b", "$HOME",     "%PATH%", "*",         "'single'",   "中文 guest",  "--home"};
    ASSERT_EQ(Run([&] {
                  std::vector<std::string> all = {"print"};
                  all.insert(all.end(), arguments.begin(), arguments.end());
                  return all;
              }()),
              0);
    std::string expected;
    for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
    EXPECT_EQ(Output(), expected);
}

// The program inherits this process's environment with the changes made in order: set, replaced, removed.
TEST_F(ProcessTest, TheEnvironmentIsInheritedWithTheChanges) {
    Os::TProgramStart start;
    start.Environment = {{"KEYBRIDGE_TEST_SET", "one"},
                         {"KEYBRIDGE_TEST_GONE", "soon"},
                         {"KEYBRIDGE_TEST_SET", "two"},
                         {"KEYBRIDGE_TEST_GONE", std::nullopt},
                         {"KEYBRIDGE_TEST_NEVER", std::nullopt}};
    ASSERT_EQ(Run({"env", "KEYBRIDGE_TEST_SET", "KEYBRIDGE_TEST_GONE", "KEYBRIDGE_TEST_NEVER"}, start), 0);
    EXPECT_EQ(Output(), "KEYBRIDGE_TEST_SET=two\nKEYBRIDGE_TEST_GONE unset\nKEYBRIDGE_TEST_NEVER unset\n");
    // What it is not told to change stays as this process has it.
    ASSERT_EQ(Run({"env", "PATH"}), 0);
    EXPECT_TRUE(Output().starts_with("PATH=")) << Output();
}

TEST_F(ProcessTest, TheStandardStreamsGoToTheirFiles) {
    const fs::path input = FDir.Path() / "in.txt";
    WriteFileBytes(input, "first line\nsecond line\n");
    Os::TProgramStart start;
    start.Input = input;
    ASSERT_EQ(Run({"copy"}, start), 0);
    EXPECT_EQ(Output(), "first line\nsecond line\n");

    ASSERT_EQ(Run({"errors", "went wrong"}), 0);
    EXPECT_EQ(Output(), "out\n");
    EXPECT_EQ(Text(ReadFileBytes(Err())), "went wrong\n");

    // Both into one file, in the order written; an earlier run's output is gone.
    start = {};
    start.ErrorsToOutput = true;
    WriteFileBytes(Err(), "untouched");
    ASSERT_EQ(Run({"errors", "went wrong"}, start), 0);
    EXPECT_EQ(Output(), "went wrong\nout\n");
    EXPECT_EQ(ReadFileBytes(Err()), "untouched");

    // No input file: an empty input, not this process's.
    ASSERT_EQ(Run({"copy"}), 0);
    EXPECT_EQ(Output(), "");
}

TEST_F(ProcessTest, TheExitCodeAndTheWorkingFolderAreThePrograms) {
    for (const int code : {0, 1, 3, 42, 255}) EXPECT_EQ(Run({"exit", std::to_string(code)}), code);
    Os::TProgramStart start;
    const fs::path folder = FDir.Path() / "work folder";
    fs::create_directory(folder);
    start.WorkingFolder = folder;
    ASSERT_EQ(Run({"folder"}, start), 0);
    EXPECT_TRUE(fs::equivalent(PathFromUtf8(Output().substr(0, Output().size() - 1)), folder)) << Output();
}

// A wait ends at its limit while the program runs; a stop request ends a program that waits for one the
// way it ends on the system's own stop (its "stopped" and its exit code are its own).
TEST_F(ProcessTest, AProgramIsStoppedAsTheSystemWouldStopIt) {
    Os::TChildProcess child = Start({"await-stop"});
    ASSERT_TRUE(WaitFor([&] { return Output() == "waiting\n"; })) << Output();
    EXPECT_EQ(child.Wait(50ms), std::nullopt);
    EXPECT_TRUE(child.Running());
    EXPECT_FALSE(child.Stop());
    EXPECT_EQ(child.Wait(60s), 7);
    EXPECT_EQ(Output(), "waiting\nstopped\n");
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.Wait(0ms), 7);  // what it ended with, again
    EXPECT_EQ(child.Stop(), std::errc::no_such_process);
}

TEST_F(ProcessTest, AKillEndsAProgramAtOnce) {
    Os::TChildProcess child = Start({"sleep"});
    EXPECT_NE(child.Id(), Os::CurrentProcessId());
    EXPECT_EQ(child.Wait(50ms), std::nullopt);
    child.Kill();
    EXPECT_FALSE(child.Running());
    const std::optional<int> code = child.Wait(0ms);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    // Moved, the process goes with its new owner.
    Os::TChildProcess other = Start({"sleep"});
    Os::TChildProcess owner = std::move(other);
    EXPECT_FALSE(other.Running());
    EXPECT_TRUE(owner.Running());
    owner.Kill();
    EXPECT_FALSE(owner.Running());
}

TEST_F(ProcessTest, AProgramThatCannotStartSaysWhy) {
    std::error_code error;
    Os::TProgramStart start;
    start.Program = FDir.Path() / "no-such-program";
    Os::TChildProcess child = Os::TChildProcess::Start(start, error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
    EXPECT_FALSE(child.Running());
    // A standard input that is not there fails the start before anything runs.
    start.Program = PathFromUtf8(BuildProgram("test-child"));
    start.Arguments = {"exit", "0"};
    start.Input = FDir.Path() / "missing.txt";
    child = Os::TChildProcess::Start(start, error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
    EXPECT_FALSE(child.Running());
}

TEST_F(ProcessTest, RunProgramGivesTheOutputsOrThrows) {
    const TProgramRun run = RunProgram({BuildProgram("test-child"), "errors", "bad"}, {.Input = "ignored"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Text(run.Stdout), "out\n");
    EXPECT_EQ(Text(run.Stderr), "bad\n");
    EXPECT_EQ(Text(RunProgram({BuildProgram("test-child"), "copy"}, {.Input = "typed\n"}).Stdout), "typed\n");
    EXPECT_THROW(RunProgram({BuildProgram("test-child"), "sleep"}, {.Limit = 100ms}), std::runtime_error);
    EXPECT_THROW(RunProgram({(FDir.Path() / "none").string()}), std::runtime_error);
}

}  // namespace
