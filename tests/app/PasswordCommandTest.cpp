// keybridge --set-password through the real program: one line of standard input, or twice without echo
// on a terminal; what it stores and what it leaves alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <set>
#include <system_error>

#include "base/IniFile.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/TextCodec.h"
#include "host/SysOptionUnit.h"
#include "tests/base/ProgramRun.h"
#include "tests/base/TempDir.h"

namespace {

const std::string Program = BuildProgram("keybridge");

struct TRun {
    int ExitCode;
    std::string Output;  // standard output and error together, or what the terminal showed
};

int ExitCodeOf(int Status) {
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// keybridge --home Home --set-password with Input on standard input (a file: no terminal).
TRun SetPasswordFromInput(const std::filesystem::path& Home, const std::string& Input) {
    const std::filesystem::path output = Home.parent_path() / (Home.filename().string() + ".out");
    const std::filesystem::path input = Home.parent_path() / (Home.filename().string() + ".in");
    WriteFileBytes(input, Input);
    std::error_code error;
    Os::TChildProcess keybridge =
        Os::TChildProcess::Start({.Program = PathFromUtf8(Program),
                                  .Arguments = {"--home", PathToUtf8(Home), "--set-password"},
                                  .Input = input,
                                  .Output = output,
                                  .ErrorsToOutput = true},
                                 error);
    if (error) throw std::system_error(error, "keybridge");
    return {keybridge.Wait(std::chrono::seconds(60)).value_or(-1), ReadFileBytes(output)};
}

// keybridge --home Home --set-password on a terminal of its own (a pseudo-terminal), typing each of Lines
// after the next prompt. Every wait is bounded.
TRun SetPasswordOnTerminal(const std::filesystem::path& Home, const std::vector<std::string>& Lines) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no terminal");
    const std::string terminal = ::ptsname(master);
    const std::string home = Home.string();
    const pid_t pid = ::fork();
    if (pid == 0) {  // only async-signal-safe calls until exec; the new session's terminal is `terminal`
        ::setsid();
        const int slave = ::open(terminal.c_str(), O_RDWR);
        if (slave < 0 || ::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) _exit(126);
        ::close(master);
        ::execl(Program.c_str(), Program.c_str(), "--home", home.c_str(), "--set-password",
                static_cast<char*>(nullptr));
        _exit(127);
    }

    TRun run{-1, ""};
    // Reads what the terminal shows until Done holds or the program closes it; false after 30 s.
    auto readUntil = [&](auto Done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{master, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            std::array<char, 256> buffer{};
            const ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n <= 0) return true;  // the program has closed its terminal
            run.Output.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return true;
    };
    auto prompts = [&] {
        std::size_t count = 0;
        for (std::size_t at = run.Output.find("管理员密码: "); at != std::string::npos;
             at = run.Output.find("管理员密码: ", at + 1))
            ++count;
        return count;
    };
    bool inTime = true;
    for (std::size_t i = 0; i < Lines.size() && inTime; ++i) {
        // The prompt is written once echo is off.
        inTime = readUntil([&] { return prompts() > i && run.Output.ends_with(": "); });
        const std::string line = Lines[i] + "\n";
        if (inTime) inTime = ::write(master, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    if (inTime) inTime = readUntil([] { return false; });
    if (!inTime) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    run.ExitCode = inTime ? ExitCodeOf(status) : -1;
    return run;
}

class PasswordCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Home = Dir.Path() / "home";
        std::filesystem::create_directory(Home);
        WriteFileBytes(OptionFile(), Utf8ToGbk(OriginalIni));
    }

    std::filesystem::path OptionFile() const { return Home / "Option.ini"; }
    bool Verifies(const std::string& Password) const {
        TSysOption sys(OptionFile().string());
        sys.Load();
        return sys.VerifyPassword(Password);
    }

    TTempDir Dir;
    std::filesystem::path Home;
    const std::string OriginalIni =
        "; front desk 1\r\n"
        "[SysOption]\r\nPassword=old plain\r\nDoorlockPortNo=9001\r\nWriteLog=0\r\nLogKeepDays=7\r\n"
        "[DoorlockOption]\r\nPortName=COM4\r\nAppPath=D:\\门锁\r\nDelayMinutes=5\r\nUseNativeDoorlockDb=1\r\n"
        "PmsServer=10.0.0.9\r\n"
        "[Database]\r\nConnection=postgresql://dbname=keybridge\r\n"
        "[Security]\r\nAllowedClients=127.0.0.1\r\n";
};

TEST(PasswordCommandHelpTest, HelpListsTheOption) {
    const TProgramRun help = RunProgram({Program, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Stdout.find("--set-password"), std::string::npos) << help.Stdout;
}

TEST_F(PasswordCommandTest, StandardInputSetsADigestAndKeepsEveryOtherSetting) {
    const TRun run = SetPasswordFromInput(Home, "  Front Desk 2 \r\n");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "keybridge: 新的管理员密码已存入 " + OptionFile().string() + "\n");

    EXPECT_TRUE(Verifies("Front Desk 2"));  // trimmed as the dialog trims
    EXPECT_FALSE(Verifies("old plain"));
    EXPECT_FALSE(Verifies("  Front Desk 2 "));
    const TIniFile ini(OptionFile());
    const std::string stored = ini.ReadString("SysOption", "Password", "");
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;

    const struct {
        const char* Section;
        const char* Key;
        const char* Value;
    } kept[] = {
        {"SysOption", "DoorlockPortNo", "9001"},
        {"SysOption", "WriteLog", "0"},
        {"SysOption", "LogKeepDays", "7"},
        {"SysOption", "HandPortNo", "8886"},  // written with its default, as the dialog's save does
        {"DoorlockOption", "PortName", "COM4"},
        {"DoorlockOption", "AppPath", "D:\\门锁"},
        {"DoorlockOption", "DelayMinutes", "5"},
        {"DoorlockOption", "UseNativeDoorlockDb", "1"},
        {"DoorlockOption", "PmsServer", "10.0.0.9"},
        {"Database", "Connection", "postgresql://dbname=keybridge"},
        {"Security", "AllowedClients", "127.0.0.1"},
    };
    for (const auto& k : kept) EXPECT_EQ(ini.ReadString(k.Section, k.Key, "<none>"), k.Value) << k.Key;
    EXPECT_EQ(ReadFileBytes(OptionFile()).rfind("; front desk 1\r\n[SysOption]\r\n", 0), 0u);
}

TEST_F(PasswordCommandTest, AnEmptyPasswordIsRefusedAndChangesNothing) {
    for (const char* input : {"", "\n", " \t \r\n", "\nsecond line\n"}) {
        const TRun run = SetPasswordFromInput(Home, input);
        EXPECT_EQ(run.ExitCode, 1) << testing::PrintToString(input);
        EXPECT_EQ(run.Output, "keybridge: 新密码是空的，什么都没有改\n");
        EXPECT_EQ(GbkToUtf8(ReadFileBytes(OptionFile())), OriginalIni);
    }
}

TEST_F(PasswordCommandTest, ATerminalAsksTwiceWithoutEcho) {
    const TRun same = SetPasswordOnTerminal(Home, {"Secret 7", " Secret 7 "});
    ASSERT_EQ(same.ExitCode, 0) << same.Output;
    EXPECT_NE(same.Output.find("新的管理员密码: "), std::string::npos) << same.Output;
    EXPECT_NE(same.Output.find("再输入一次新的管理员密码: "), std::string::npos) << same.Output;
    EXPECT_EQ(same.Output.find("Secret"), std::string::npos) << same.Output;
    EXPECT_TRUE(Verifies("Secret 7"));

    const std::string afterChange = ReadFileBytes(OptionFile());
    const TRun differ = SetPasswordOnTerminal(Home, {"Secret 8", "Secret 9"});
    EXPECT_EQ(differ.ExitCode, 1) << differ.Output;
    EXPECT_NE(differ.Output.find("keybridge: 两次输入的密码不一致，什么都没有改"), std::string::npos)
        << differ.Output;
    EXPECT_EQ(differ.Output.find("Secret"), std::string::npos) << differ.Output;
    EXPECT_EQ(ReadFileBytes(OptionFile()), afterChange);
}

// An Option.ini that cannot be read is left exactly as it is: a save would replace its settings (the
// allow-list, the database, the encoder) by defaults.
TEST_F(PasswordCommandTest, AnUnreadableOptionFileIsRefusedAndLeftAsItIs) {
    const std::string garbage = std::string("[SysOption]\r\nPassword=old\r\n\x00\x01\xFE\x80", 30);
    for (const bool folder : {true, false}) {
        std::filesystem::remove_all(OptionFile());
        if (folder) {
            std::filesystem::create_directory(OptionFile());
        } else {
            WriteFileBytes(OptionFile(), garbage);
        }
        const TRun run = SetPasswordFromInput(Home, "Front Desk 2\n");
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_EQ(run.Output,
                  "keybridge: 设置文件 " + OptionFile().string() + " 无法读取: " +
                      (folder ? "它是一个文件夹" : "它不是文本文件（第 28 个字节是控制字符 0x00）") +
                      "；为免丢失其中的设置，不写入该文件，什么都没有改\n");
        if (folder) {
            EXPECT_TRUE(std::filesystem::is_directory(OptionFile()));
        } else {
            EXPECT_EQ(ReadFileBytes(OptionFile()), garbage);
        }
        EXPECT_EQ(FilesIn(Home), std::set<std::string>{"Option.ini"});
    }
}

// A password holding a NUL byte, or a line past 1024 bytes (read no further), is refused.
TEST_F(PasswordCommandTest, ANulByteOrAnOverlongLineIsRefused) {
    ::signal(SIGPIPE, SIG_IGN);  // the program stops reading a long line; the rest of the pipe is not taken
    const struct {
        std::string Input;
        std::string Message;
    } cases[] = {
        {std::string("Front\0Desk\n", 11), "keybridge: 密码中有 NUL 字节，什么都没有改\n"},
        {std::string(1025, 'a') + "\n", "keybridge: 密码超过 1024 个字节，什么都没有改\n"},
        {std::string(50 << 20, 'a'), "keybridge: 密码超过 1024 个字节，什么都没有改\n"},
    };
    for (const auto& c : cases) {
        const TRun run = SetPasswordFromInput(Home, c.Input);
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_EQ(run.Output, c.Message);
        EXPECT_EQ(GbkToUtf8(ReadFileBytes(OptionFile())), OriginalIni);
    }
    const TRun longest = SetPasswordFromInput(Home, std::string(1024, 'a') + "\n");
    EXPECT_EQ(longest.ExitCode, 0) << longest.Output;
    EXPECT_TRUE(Verifies(std::string(1024, 'a')));
}

}  // namespace
