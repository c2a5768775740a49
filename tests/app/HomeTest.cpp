// What keybridge does with its home folder as a whole: settings it cannot read stop the start, one
// process per home, a stop signal in the middle of a card write, and the default home of a program.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/DateTime.h"
#include "base/TextCodec.h"
#include "host/DefaultHome.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string Program = BuildProgram("keybridge");

// Every file of Folder with its bytes.
std::map<std::string, std::string> Contents(const std::filesystem::path& Folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? ReadFileBytes(entry.path()) : "";
    return contents;
}

// The PID that a serving keybridge keeps in its home's lock file.
pid_t ServerPid(const std::filesystem::path& Home) {
    return static_cast<pid_t>(std::stoi(ReadFileBytes(Home / "keybridge.lock")));
}

// Waits until the virtual encoder is inside a card operation: it holds the lock of its port's card
// meanwhile. False when that does not happen in time.
bool EncoderBusy(const std::filesystem::path& LockFile) {
    const auto deadline = TClock::now() + TWireClient::Patience;
    do {
        const int fd = ::open(LockFile.c_str(), O_RDONLY | O_CLOEXEC);
        const bool busy = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0) ::close(fd);
        if (busy) return true;
        std::this_thread::sleep_for(10ms);
    } while (TClock::now() < deadline);
    return false;
}

// Option.ini a folder, or not text: no start on defaults (port 8886, every peer admitted, no database),
// but an error on the console and in the log; --check says the same; the file stays as it was.
TEST(HomeTest, OptionFileThatCannotBeReadStopsTheStartAndCheckReportsIt) {
    const std::string garbage = std::string("[SysOption]\r\nDoorlockPortNo=9\r\n\x89PNG\r\n\x1a\n\0\0", 41);
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "garbage");
        TTempDir home;
        const std::filesystem::path file = home.Path() / "Option.ini";
        if (folder) {
            std::filesystem::create_directory(file);
        } else {
            WriteFileBytes(file, garbage);
        }
        const std::string problem =
            "设置文件 " + file.string() +
            " 无法读取: " + (folder ? "它是一个文件夹" : "它不是文本文件（第 38 个字节是控制字符 0x1A）");

        TServerProcess server(home.Path());
        server.Launch();
        EXPECT_EQ(server.Wait(TWireClient::Patience), 1);
        EXPECT_EQ(server.Stderr(), "keybridge: " + problem + "；程序不启动\n");
        EXPECT_EQ(server.Stdout(), "");
        EXPECT_EQ(LogEntries(home.Path()), std::vector<std::string>{problem + "；程序不启动"});

        const TProgramRun check = RunProgram({Program, "--home", home.Path().string(), "--check"});
        EXPECT_EQ(check.ExitCode, 1);
        EXPECT_EQ(check.Stdout, "主目录: " + home.Path().string() + "\n" + problem + "\n");
        EXPECT_EQ(check.Stderr, "keybridge: 警告: " + problem + "\n");

        if (folder) {
            EXPECT_TRUE(std::filesystem::is_empty(file));
        } else {
            EXPECT_EQ(ReadFileBytes(file), garbage);
        }
    }
}

// Option.ini as some editors save it: UTF-8 with a byte-order mark, or lines ended by CR alone.
TEST(HomeTest, OptionFileInUtf8OrWithCrLineEndsIsServedAsWritten) {
    for (const std::string& form : {std::string("bom"), std::string("cr")}) {
        SCOPED_TRACE(form);
        TTempDir home;
        const int port = FreePort();
        const std::string lines = "[SysOption]\nDoorlockPortNo=" + std::to_string(port) +
                                  "\n[DoorlockOption]\n" + "AppPath=" + home.Path().string() + "/门锁\n";
        std::string bytes = form == "bom" ? "\xEF\xBB\xBF" + lines : Utf8ToGbk(lines);
        if (form == "cr") std::replace(bytes.begin(), bytes.end(), '\n', '\r');
        WriteFileBytes(home.Path() / "Option.ini", bytes);
        const TProgramRun check = RunProgram({Program, "--home", home.Path().string(), "--check"});
        EXPECT_NE(check.Stdout.find("监听地址: 0.0.0.0:" + std::to_string(port)), std::string::npos)
            << check.Stdout;
        // The encoder is looked for in the folder named, Chinese name and all.
        EXPECT_NE(check.Stdout.find(home.Path().string() + "/门锁"), std::string::npos) << check.Stdout;
        EXPECT_EQ(check.Stderr.find("Option.ini"), std::string::npos) << check.Stderr;
    }
}

// A second keybridge on a home that one serves ends at once, naming the running one, before it touches
// the log, the audit spool or the port; --check still works beside it and says who holds the home.
TEST(HomeTest, SecondProcessOnAHomeEndsAtOnceAndTouchesNothing) {
    TDoorlockHome home;
    home.Prepare("SaveDoorlockRecord=1\r\n");
    home.FServer.Start(home.FPort);
    const pid_t running = ServerPid(home.Home());
    ASSERT_GT(running, 0);
    // The running one prints its status lines after it listens, the record store's last: the home as it
    // is once that is done.
    const auto deadline = TClock::now() + TWireClient::Patience;
    while (home.FServer.Stdout().find("\n记录库: ") == std::string::npos && TClock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The log's writer thread may still be putting the start's line into the file.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> log = LogEntries(home.Home());
        return std::find(log.begin(), log.end(), "串口打开成功: COM1") != log.end();
    }));
    const auto before = Contents(home.Home());

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--headless"},
          std::vector<std::string>{"--headless", "--kind", "hand-tag"}}) {
        std::vector<std::string> command = {Program, "--home", home.Home().string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto started = TClock::now();
        const TProgramRun second = RunProgram(command);
        EXPECT_LT(TClock::now() - started, 10s);
        EXPECT_EQ(second.ExitCode, 1);
        EXPECT_EQ(second.Stderr,
                  "keybridge: 主目录 " + home.Home().string() + " 已由 keybridge 进程 " +
                      std::to_string(running) +
                      " 使用；同一主目录只能运行一个 keybridge，请先停止它或用 --home 指定另一个主目录\n");
        EXPECT_EQ(second.Stdout, "");
        EXPECT_EQ(Contents(home.Home()), before);
    }

    const TProgramRun check = RunProgram({Program, "--home", home.Home().string(), "--check"});
    EXPECT_NE(check.Stdout.find("主目录正由 keybridge 进程 " + std::to_string(running) + " 使用\n"),
              std::string::npos)
        << check.Stdout;
    EXPECT_EQ(check.Stderr.find("主目录正由"), std::string::npos) << check.Stderr;  // no problem
    EXPECT_TRUE(home.Send(DoorRequest("ReadCard")).has_value());                    // still serving
    EXPECT_EQ(home.FServer.Stop(), 0);

    // Once it has ended, the home is free again.
    home.FServer.Start(home.FPort);
    EXPECT_NE(ServerPid(home.Home()), running);
    EXPECT_EQ(home.FServer.Stop(), 0);
}

// SIGHUP (the terminal gone) while the encoder writes a card: the write completes and is answered, then the
// program stops as on SIGTERM.
TEST(HomeTest, HangUpDuringACardWriteAnswersItAndStopsCleanly) {
    TDoorlockHome home;
    home.Prepare("SaveDoorlockRecord=1\r\n");
    home.FServer.Start(home.FPort);
    home.Encoder("set", "delay-ms 1500");
    auto issue = std::async(std::launch::async, [&home] {
        return home.Send(DoorRequest("IssueCard", {"REQ", "REG-7", "1", "2", "15", "Guest", "2024-03-15",
                                                   "14:30", "2024-03-17", "12:00", "0"}));
    });
    ASSERT_TRUE(EncoderBusy(home.Home() / "encoder" / "port-0.card.lock"));
    ASSERT_EQ(::kill(ServerPid(home.Home()), SIGHUP), 0);

    EXPECT_EQ(issue.get(), DoorAnswer("200", "发卡成功", "20152403151430"));
    EXPECT_EQ(home.FServer.Wait(TWireClient::Patience), 0) << home.FServer.Stderr();
    EXPECT_EQ(home.Encoder("show"), "guest 00100201524031514302403171200\n");
    EXPECT_NE(home.FServer.Stdout().find("接口监听服务器已经停止。"), std::string::npos)
        << home.FServer.Stdout();
}

// The same with the window: a stop signal closes it (no password asked) and the program ends with 0.
TEST(HomeTest, HangUpClosesTheWindowAndStopsCleanly) {
    TDoorlockHome home;
    home.Prepare("");
    const std::filesystem::path rc = home.Home() / "window.rc";
    const std::string h = home.Home().string();
    Shell("cd '" + h + "' && (QT_QPA_PLATFORM=offscreen '" + Program + "' --home '" + h +
          "' >window.out 2>window.err </dev/null; echo $? >window.rc) >/dev/null 2>&1 &");
    const auto deadline = TClock::now() + TWireClient::Patience;
    bool listening = false;
    while (!listening && TClock::now() < deadline) {
        try {
            TWireClient probe(home.FPort);
            listening = true;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(listening) << ReadFileBytes(home.Home() / "window.err");
    const pid_t pid = ServerPid(home.Home());
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    while (!std::filesystem::exists(rc) && TClock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (!std::filesystem::exists(rc)) ::kill(pid, SIGKILL);
    EXPECT_EQ(ReadFileBytes(rc), "0\n") << ReadFileBytes(home.Home() / "window.err");
}

// The command line that runs Program as a user who may not write a folder of root's: root itself writes
// anywhere, so as root it runs as nobody.
std::vector<std::string> AsUnprivileged(std::vector<std::string> Command) {
    if (::geteuid() == 0)
        Command.insert(Command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return Command;
}

// A home that the program cannot write, or whose lock it cannot take, stops the start with the real cause:
// exit code 1, the reason on standard error and, where the log can be written, in the log; nothing is
// served and nothing else is made in the home.
TEST(HomeTest, AHomeThatCannotBeWrittenOrLockedStopsTheStart) {
    const struct {
        const char* Name;
        // Spoils the home; the reason said for Home.
        std::function<std::string(const std::filesystem::path& Home)> Spoil;
        bool Unprivileged;  // run as a user who may not write the home
    } cases[] = {
        {"a folder the user may not write",
         [](const std::filesystem::path& Home) {
             // The day's log is there already and the user may append to it: the reason goes there.
             const std::filesystem::path log = Home / (FormatDateTime("yyyymmdd", Now()) + ".LOG");
             WriteFileBytes(log, "");
             std::filesystem::permissions(log, std::filesystem::perms(0666));
             std::filesystem::permissions(Home, std::filesystem::perms(::geteuid() == 0 ? 0755 : 0555));
             return "主目录 " + Home.string() +
                    " 无法写入: 没有访问权限（Permission "
                    "denied），日志、发卡记录和主目录锁都无法保存；程序不启动";
         },
         true},
        {"a folder where the lock file should be",
         [](const std::filesystem::path& Home) {
             std::filesystem::create_directory(Home / "keybridge.lock");
             return "主目录 " + Home.string() +
                    " 无法锁定，keybridge.lock: 这是文件夹，不是文件（Is a "
                    "directory），不能保证只有一个进程使用它；"
                    "程序不启动";
         },
         false},
        {"a lock file the user may not open for writing",
         [](const std::filesystem::path& Home) {
             WriteFileBytes(Home / "keybridge.lock", "");
             std::filesystem::permissions(Home / "keybridge.lock", std::filesystem::perms(0444));
             std::filesystem::permissions(Home, std::filesystem::perms(0777));
             return "主目录 " + Home.string() +
                    " 无法锁定，keybridge.lock: 没有访问权限（Permission "
                    "denied），不能保证只有一个进程使用它；"
                    "程序不启动";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::filesystem::path home = dir.Path();
        WriteFileBytes(home / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FreePort()) +
                                                "\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
        const std::string reason = c.Spoil(home);
        const std::set<std::string> before = FilesIn(home);
        std::vector<std::string> command = {Program, "--home", home.string(), "--headless"};
        if (c.Unprivileged) command = AsUnprivileged(command);
        const TProgramRun run = RunProgram(command);
        std::filesystem::permissions(home, std::filesystem::perms(0700));
        ASSERT_NE(run.ExitCode, 127) << "setpriv is not there";
        EXPECT_EQ(run.ExitCode, 1) << run.Stdout << run.Stderr;
        EXPECT_EQ(run.Stdout, "");
        EXPECT_EQ(run.Stderr, "keybridge: " + reason + "\n");
        EXPECT_EQ(LogEntries(home), std::vector<std::string>{reason});
        // The log at most: no spool, no database, no lock file.
        std::set<std::string> expected = before;
        expected.insert(FormatDateTime("yyyymmdd", Now()) + ".LOG");
        EXPECT_EQ(FilesIn(home), expected);
    }
}

// A home that another keybridge serves is said to be that, also to a user who may not write it.
TEST(HomeTest, AHomeInUseIsSaidToBeInUseEvenWhereItCannotBeWritten) {
    TDoorlockHome home;
    home.Prepare("");
    home.FServer.Start(home.FPort);
    const pid_t running = ServerPid(home.Home());
    std::filesystem::permissions(home.Home() / "keybridge.lock", std::filesystem::perms(0444));
    std::filesystem::permissions(home.Home(), std::filesystem::perms(0755));
    const TProgramRun second =
        RunProgram(AsUnprivileged({Program, "--home", home.Home().string(), "--headless"}));
    std::filesystem::permissions(home.Home(), std::filesystem::perms(0700));
    ASSERT_NE(second.ExitCode, 127) << "setpriv is not there";
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_EQ(second.Stderr,
              "keybridge: 主目录 " + home.Home().string() + " 已由 keybridge 进程 " +
                  std::to_string(running) +
                  " 使用；同一主目录只能运行一个 keybridge，请先停止它或用 --home 指定另一个主目录\n");
    EXPECT_EQ(home.FServer.Stop(), 0);
}

// A home on a file system mounted read-only stops the start as root too; the log there cannot take the
// reason, which only the console says. Needs the right to mount (root in CI); skipped elsewhere.
TEST(HomeTest, AHomeOnAReadOnlyFileSystemStopsTheStart) {
    TTempDir dir;
    const std::filesystem::path source = dir.Path() / "source", home = dir.Path() / "home";
    std::filesystem::create_directory(source);
    std::filesystem::create_directory(home);
    WriteFileBytes(source / "Option.ini",
                   "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FreePort()) + "\r\n");
    const std::string log = FormatDateTime("yyyymmdd", Now()) + ".LOG";
    WriteFileBytes(source / log, "");
    try {
        Shell("mount --bind '" + source.string() + "' '" + home.string() + "' && mount -o remount,ro,bind '" +
              home.string() + "'");
    } catch (const std::runtime_error& e) {
        static_cast<void>(std::system(("umount '" + home.string() + "' 2>/dev/null").c_str()));
        GTEST_SKIP() << "cannot mount a read-only view here: " << e.what();
    }
    const TProgramRun run = RunProgram({Program, "--home", home.string(), "--headless"});
    static_cast<void>(std::system(("umount '" + home.string() + "'").c_str()));
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout << run.Stderr;
    EXPECT_EQ(run.Stdout, "");
    EXPECT_EQ(run.Stderr, "keybridge: 主目录 " + home.string() +
                              " 无法写入: 文件系统只读（Read-only file "
                              "system），日志、发卡记录和主目录锁都无法保存；程序不启动\n");
    EXPECT_EQ(FilesIn(source), (std::set<std::string>{"Option.ini", log}));
    EXPECT_EQ(ReadFileBytes(source / log), "");
}

// Without --home the program's folder is the home, unless the system's or not writable.
TEST(HomeTest, SystemFoldersAreNeverTheDefaultHome) {
    const struct {
        const char* Folder;
        bool System;
    } cases[] = {
        {"/", true},
        {"/usr/bin", true},
        {"/usr/sbin", true},
        {"/usr/lib/x", true},
        {"/usr/local/bin", true},
        {"/bin", true},
        {"/sbin", true},
        {"/lib64", true},
        {"/opt/keybridge/bin", true},
        {"/etc", true},
        {"/usr/bin/../bin", true},
        {"/home/desk/keybridge", false},
        {"/srv/kb", false},
        {"/libraryx/../srv", false},
        {"/work/build/bin", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSystemFolder(c.Folder), c.System) << c.Folder;
        EXPECT_EQ(ProgramFolderRefusal(c.Folder, true).empty(), !c.System) << c.Folder;
    }
    EXPECT_EQ(
        ProgramFolderRefusal("/srv/kb", false),
        "本程序所在的文件夹 /srv/kb 无法写入，不能作为主目录（Option.ini、每日日志和数据库所在的文件夹）；"
        "请用 --home DIR 指定一个，例如 --home /var/lib/keybridge/desk1");
    EXPECT_NE(ProgramFolderRefusal("/usr/bin", true).find("/usr/bin 是系统文件夹"), std::string::npos);

    // A copy of the program in a folder of its own serves from there.
    TTempDir dir;
    const std::filesystem::path copy = dir.Path() / "keybridge";
    std::filesystem::copy_file(Program, copy);
    const TProgramRun run = RunProgram({copy.string(), "--check"});
    EXPECT_TRUE(run.Stdout.starts_with("主目录: " + dir.Path().string() + "\n")) << run.Stdout << run.Stderr;
    if (::geteuid() == 0) return;  // every folder can be written by root
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    const TProgramRun refused = RunProgram({copy.string(), "--check"});
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Stderr.find("无法写入"), std::string::npos) << refused.Stderr;
}

}  // namespace
