#include "tests/base/ProgramRun.h"

#include <stdexcept>
#include <system_error>

#include "base/Os.h"
#include "base/PathText.h"
#include "tests/base/TempDir.h"

std::string BuildProgram(const std::string& Name) {
    std::error_code error;
    const std::filesystem::path self = Os::ProgramFile(error);
    if (error) throw std::system_error(error, "the test program's own file");
    return PathToUtf8(self.parent_path() / PathFromUtf8(Name + PathToUtf8(self.extension())));
}

TProgramRun RunProgram(const std::vector<std::string>& Command, const TRunOptions& Options) {
    const TTempDir files;
    Os::TProgramStart start{.Program = PathFromUtf8(Command.at(0)),
                            .Arguments = {Command.begin() + 1, Command.end()},
                            .Environment = Options.Environment,
                            .WorkingFolder = Options.WorkingFolder,
                            .Output = files.Path() / "stdout.txt",
                            .Errors = files.Path() / "stderr.txt"};
    if (Options.Input) {
        start.Input = files.Path() / "stdin.txt";
        WriteFileBytes(*start.Input, *Options.Input);
    }
    std::error_code error;
    Os::TChildProcess child = Os::TChildProcess::Start(start, error);
    if (error) throw std::runtime_error("cannot start " + Command.front() + ": " + error.message());
    const std::optional<int> code = child.Wait(Options.Limit);
    if (!code) {
        child.Kill();
        throw std::runtime_error(Command.front() + " did not end in time");
    }
    return {*code, ReadFileBytes(files.Path() / "stdout.txt"), ReadFileBytes(files.Path() / "stderr.txt")};
}
