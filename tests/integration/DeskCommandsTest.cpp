// keybridge's commands for a desk, run as the program: --new-home, which the Windows installer runs for
// the first desk, and the service commands, which only Windows has.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/TextCodec.h"
#include "tests/base/TempDir.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

std::string Keybridge() {
    return BuildProgram("keybridge");
}

// The sample settings, as Option.ini keeps them (GBK, CR LF), with AppPath set.
std::string SampleWithAppPath(const std::string& AppPath) {
    std::string sample =
        ReadFileBytes(std::filesystem::path(KEYBRIDGE_SOURCE_DIR) / "packaging/Option.ini.sample");
    std::erase(sample, '\r');
    const std::string key = "\nAppPath=\n";
    const auto at = sample.find(key);
    EXPECT_NE(at, std::string::npos);
    sample.replace(at, key.size(), "\nAppPath=" + AppPath + "\n");
    std::string text;
    for (const char c : sample) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return Utf8ToGbk(text);
}

// A new home (its parents too) gets the sample settings naming its own encoder, an encoder that always
// has a blank card, and the empty database: --check finds nothing wrong.
TEST(DeskCommandsTest, NewHomeIsReadyForTheFirstCard) {
    TTempDir dir;
    const std::filesystem::path home = dir.Path() / "前台" / "desk1";
    const TProgramRun made = RunProgram({Keybridge(), "--home", home.string(), "--new-home"});
    ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
    EXPECT_NE(made.Stdout.find("已建立主目录"), std::string::npos) << made.Stdout;
    EXPECT_EQ(ReadFileBytes(home / "Option.ini"), SampleWithAppPath((home / "encoder").string()));

    const TProgramRun check = RunProgram({Keybridge(), "--home", home.string(), "--check"});
    EXPECT_EQ(check.ExitCode, 0) << check.Stdout << check.Stderr;
    EXPECT_NE(check.Stdout.find("门锁发卡器: 库 libICDLL.so，端口 COM1，已打开"), std::string::npos)
        << check.Stdout;
    EXPECT_NE(check.Stdout.find("记录库: sqlite3 " + (home / "Client.mdb").string() + "，已连接"),
              std::string::npos)
        << check.Stdout;
    const std::string card =
        Shell(BuildProgram("virtual-encoder") + " show '" + (home / "encoder").string() + "'");
    EXPECT_EQ(card, "none\n") << "an empty slot, which the dispenser fills at the first card operation";
}

// What --new-home finds decides what it makes: a home with settings is left byte for byte; a run that
// stopped after the database was made finishes the rest and keeps the database; a folder that cannot be
// made is said and leaves no settings behind.
TEST(DeskCommandsTest, NewHomeMakesOnlyWhatIsMissing) {
    TTempDir dir;
    const std::filesystem::path kept = dir.Path() / "kept";
    std::filesystem::create_directories(kept);
    WriteFileBytes(kept / "Option.ini", "[DoorlockOption]\r\nAppPath=D:\\LockSystem\r\n");
    TProgramRun run = RunProgram({Keybridge(), "--home", kept.string(), "--new-home"});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_NE(run.Stdout.find("保持原样"), std::string::npos) << run.Stdout;
    EXPECT_EQ(ReadFileBytes(kept / "Option.ini"), "[DoorlockOption]\r\nAppPath=D:\\LockSystem\r\n");
    EXPECT_FALSE(std::filesystem::exists(kept / "encoder"));
    EXPECT_FALSE(std::filesystem::exists(kept / "Client.mdb"));

    const std::filesystem::path half = dir.Path() / "half";
    std::filesystem::create_directories(half);
    ASSERT_EQ(RunProgram({Keybridge(), "--home", half.string(), "--create-database"}).ExitCode, 0);
    Shell("sqlite3 '" + (half / "Client.mdb").string() + "' \"insert into T_Room values ('0101', null)\"");
    run = RunProgram({Keybridge(), "--home", half.string(), "--new-home"});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(ReadFileBytes(half / "Option.ini"), SampleWithAppPath((half / "encoder").string()));
    EXPECT_EQ(Shell("sqlite3 '" + (half / "Client.mdb").string() + "' 'select RoomNo from T_Room'"),
              "0101\n");

    const std::filesystem::path blocked = dir.Path() / "a file";
    WriteFileBytes(blocked, "");
    run = RunProgram({Keybridge(), "--home", (blocked / "desk1").string(), "--new-home"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find("无法建立主目录"), std::string::npos) << run.Stderr;
}

// Where systemd runs the services, the service commands point at its unit; what no system takes is said
// as such everywhere. Nothing is started or made.
TEST(DeskCommandsTest, TheServiceCommandsLine) {
    TTempDir dir;
    const std::string home = dir.Path().string();
    const struct {
        std::vector<std::string> Arguments;
        std::string Says;
    } cases[] = {
        {{"install", "--name", "desk1", "--home", home}, "systemd 的模板单元 keybridge@.service"},
        {{"uninstall", "--name", "desk1"}, "systemctl enable --now keybridge@NAME"},
        {{"--service", "--home", home}, "keybridge@.service"},
        {{"--name", "desk1", "--home", home}, "--name 只用于 install、uninstall 和 --service"},
        {{"install", "--name", "desk 1", "--home", home},
         "实例名 'desk 1' 只能由字母、数字、'-' 和 '_' 组成"},
        {{"uninstall", "--home", home}, "uninstall 只接受 --name NAME，不接受“--home”"},
        {{"install", "--name"}, "--name 后面要写实例名"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {Keybridge()};
        command.insert(command.end(), c.Arguments.begin(), c.Arguments.end());
        const TProgramRun run = RunProgram(command);
        SCOPED_TRACE(c.Says);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_NE(run.Stderr.find(c.Says), std::string::npos) << run.Stderr;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
