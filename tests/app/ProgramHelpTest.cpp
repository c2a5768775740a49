// Every program's help as the hotel's IT reads it: in Chinese, from its first line on.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/ProgramRun.h"

namespace {

TEST(ProgramHelpTest, EveryProgramsHelpIsChinese) {
    std::vector<std::string> programs = {"keybridge",    "keybridge-client", "keybridge-pms",
                                         "encoder-host", "virtual-encoder",  "virtual-device"};
#ifdef KEYBRIDGE_TEST_ENCBENCH
    programs.push_back("encbench");  // its help needs no display
#endif
    // English prose: the words no Chinese help sentence holds (option names, values and codes in capitals,
    // such as the lock records' BY, stay as they are).
    static const std::regex english(
        R"(\b(the|and|of|to|is|with|when|this|from|or|an?|for|by|be|not|it|Usage|Try|The)\b)");
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const TProgramRun run = RunProgram({BuildProgram(program), "--help"});
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(run.Stderr, "");
        EXPECT_TRUE(run.Stdout.starts_with("用法: " + program + " ")) << run.Stdout;
        std::istringstream lines(run.Stdout);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(std::regex_search(line, english)) << line;
    }
}

}  // namespace
