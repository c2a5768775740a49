// keybridge --check through the real program: a home where everything is in order, and each kind of
// problem, one at a time, on top of it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "doorlock/AuditSpool.h"
#include "tests/icdll/TestIcdll.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

const std::string Port = std::to_string(FreePort());  // --check binds nothing, but a test's port is its own
const std::string Warning = "keybridge: 警告: ";

TProgramRun Run(const std::vector<std::string>& Command, int ExitCode) {
    const TProgramRun run = RunProgram(Command);
    EXPECT_EQ(run.ExitCode, ExitCode) << Command[1] << "\n" << run.Stdout << run.Stderr;
    return run;
}

// A home with the virtual encoder in its folder encoder, the record store made by --create-database, and
// an Option.ini whose parts below a test may change before the check.
class TCheckHome {
    TTempDir FDir;  // first: the settings below name folders in it

public:
    TCheckHome() {
        Run({BuildProgram("virtual-encoder"), "init", Encoder()}, 0);
        WriteOptions();
        Run({BuildProgram("keybridge"), "--home", Home(), "--create-database"}, 0);
    }

    std::string Home() const { return FDir.Path().string(); }
    std::string Encoder() const { return Home() + "/encoder"; }
    std::string Database() const { return Home() + "/Client.mdb"; }

    // The lines of a home in order.
    std::vector<std::string> GoodLines() const {
        return {"主目录: " + Home(), "监听地址: 0.0.0.0:" + Port + "（--check 不启动监听）",
                "门锁发卡器: 库 libICDLL.so，端口 COM1，已打开",
                "记录库: sqlite3 " + Database() + "，已连接"};
    }

    // keybridge --check of this home, expected to end with ExitCode; Prefix runs it (prlimit, setpriv).
    TProgramRun Check(int ExitCode, std::vector<std::string> Prefix = {}) const {
        WriteOptions();
        for (const std::string& argument :
             {BuildProgram("keybridge"), std::string("--home"), Home(), std::string("--check")})
            Prefix.push_back(argument);
        return Run(Prefix, ExitCode);
    }

    std::string PortNo = Port;
    std::string SysOption;  // further lines of [SysOption], ended by CR LF
    std::string AppPath = Encoder();
    std::string DoorlockOption, Sections;  // further lines of [DoorlockOption] and after it, ended by CR LF

private:
    void WriteOptions() const {
        WriteFileBytes(FDir.Path() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + PortNo + "\r\n" +
                                                       SysOption + "[DoorlockOption]\r\nAppPath=" + AppPath +
                                                       "\r\n" + DoorlockOption + Sections);
    }
};

TEST(CheckCommandTest, AHomeInOrderPrintsEveryLineAndExits0) {
    TCheckHome home;
    const TProgramRun run = home.Check(0);
    EXPECT_EQ(TextLines(run.Stdout), home.GoodLines());
    EXPECT_EQ(run.Stderr, "");
    // The encoder was opened (and closed again), and no spool was made.
    EXPECT_EQ(LogEntries(home.Home()), std::vector<std::string>{"串口打开成功: COM1"});
    EXPECT_FALSE(std::filesystem::exists(home.Home() + "/audit-spool.txt"));

    // Another library, named in Option.ini, is the one opened.
    home.DoorlockOption = std::string("Library=") + KEYBRIDGE_TEST_ICDLL + "\r\n";
    std::vector<std::string> lines = home.GoodLines();
    lines[2] = std::string("门锁发卡器: 库 ") + KEYBRIDGE_TEST_ICDLL + "，端口 COM1，已打开";
    EXPECT_EQ(TextLines(home.Check(0).Stdout), lines);
    EXPECT_TRUE(std::filesystem::exists(home.Encoder() + "/" + TestIcdll::CallsFile));
}

// Each problem, on a home otherwise in order: exit code 1, its line where the line in order would be (or
// added), the same line as a warning on standard error and in the log, every other line as in order; and
// the database as it was.
TEST(CheckCommandTest, EachProblemHasItsLineAndExits1) {
    // Each changes the home and the expected lines (those of a home in order), and returns the problem's
    // line.
    using TSpoil = std::function<std::string(TCheckHome & Home, std::vector<std::string> & Lines)>;
    const struct {
        const char* Name;
        TSpoil Spoil;
    } cases[] = {
        {"not a lock-system folder",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.AppPath = h.Home();
             return lines[2] = "门锁发卡器: 库 libICDLL.so，端口 COM1，打开失败，代码 1（系统路径不正确: " +
                               h.Home() + "）";
         }},
        {"a port name the encoder does not have",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.DoorlockOption = "PortName=COM9\r\n";
             return lines[2] =
                        "门锁发卡器: 库 libICDLL.so，端口 COM9，打开失败，代码 4（串口通信错误: "
                        "发卡器没有端口 "
                        "-1（它有端口 0 到 7，即 COM1 到 COM8）；PortName 只能是 COM1 到 COM6）";
         }},
        {"library missing",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             const std::string file = h.Home() + "/vendor/libICDLL.so";
             h.DoorlockOption = "Library=" + file + "\r\n";
             return lines[2] = "门锁发卡器: 库 " + file + "，端口 COM1，库无法加载: 无法加载发卡器库 " +
                               file + ": 文件或文件夹不存在（" + file +
                               ": cannot open shared object file: No such file or directory）";
         }},
        {"library lacking a function",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             const std::string file = KEYBRIDGE_TEST_ICDLL_PARTIAL;
             h.DoorlockOption = "Library=" + file + "\r\n";
             return lines[2] = "门锁发卡器: 库 " + file + "，端口 COM1，库无法加载: 发卡器库 " + file +
                               " 中没有函数 CancelCard";
         }},
        {"no database, with audit rows on",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.DoorlockOption = "SaveDoorlockRecord=1\r\n";
             std::filesystem::remove(h.Database());
             return lines[3] = "记录库: sqlite3 " + h.Database() +
                               "，无法使用: 数据库文件不存在或无法打开，新的主目录请先运行 keybridge "
                               "--create-database（Cannot establish connection to the database. unable to "
                               "open database file）";
         }},
        {"a file that is not a database, with room times on",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.DoorlockOption = "UseNativeDoorlockDb=1\r\n";
             WriteFileBytes(h.Database(), std::string(4096, 'x'));
             return lines[3] =
                        "记录库: sqlite3 " + h.Database() +
                        "，无法使用: 文件不是数据库（sqlite3_statement_backend::prepare: file is not a "
                        "database while preparing \"select 1 from T_Room where 1=0\".）";
         }},
        {"a database without the tables",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.DoorlockOption = "SaveDoorlockRecord=1\r\n";
             std::filesystem::resize_file(h.Database(), 0);  // an empty SQLite database
             return lines[3] = "记录库: sqlite3 " + h.Database() +
                               "，无法使用: 数据库缺少表，请运行 keybridge --create-database（"
                               "sqlite3_statement_backend::prepare: no such table: T_Room while preparing "
                               "\"select 1 from T_Room where 1=0\".）";
         }},
        {"a folder where the home's lock file should be",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             std::filesystem::create_directory(h.Home() + "/keybridge.lock");
             return *lines.insert(lines.begin() + 1,
                                  "主目录 " + h.Home() +
                                      " 无法锁定，keybridge.lock: 这是文件夹，不是文件（Is a "
                                      "directory），不能保证只有一个进程使用它");
         }},
        {"an audit row waiting in the spool",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             TIssueCardRecord row;
             row.CardNo = "20152403151420";
             TAuditSpool(h.Home() + "/audit-spool.txt").Append(row);
             return *lines.insert(lines.begin() + 4, "等待写入记录库的发卡记录: 1 条");
         }},
        {"a port that is not a number",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.PortNo = "abc";
             lines[1] = "监听地址: 0.0.0.0:8886（--check 不启动监听）";
             return *lines.insert(lines.end(),
                                  "Option.ini [SysOption] DoorlockPortNo=abc 不是整数，按默认值 8886 处理");
         }},
        // A number outside its range is taken like one that does not parse.
        {"port 0",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.PortNo = "0";
             lines[1] = "监听地址: 0.0.0.0:8886（--check 不启动监听）";
             return *lines.insert(
                 lines.end(),
                 "Option.ini [SysOption] DoorlockPortNo=0 超出范围（1 至 65535），按默认值 8886 处理");
         }},
        {"port 70000",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.PortNo = "70000";
             lines[1] = "监听地址: 0.0.0.0:8886（--check 不启动监听）";
             return *lines.insert(
                 lines.end(),
                 "Option.ini [SysOption] DoorlockPortNo=70000 超出范围（1 至 65535），按默认值 8886 处理");
         }},
        {"a delay of 4085 years",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.DoorlockOption = "DelayMinutes=2147483647\r\n";
             return *lines.insert(lines.end(),
                                  "Option.ini [DoorlockOption] DelayMinutes=2147483647 超出范围（-527040 "
                                  "至 527040），按默认值 0 处理");
         }},
        {"a device time limit that is not a number",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.DoorlockOption = "DeviceTimeoutSeconds=20s\r\n";
             return *lines.insert(
                 lines.end(),
                 "Option.ini [DoorlockOption] DeviceTimeoutSeconds=20s 不是整数，按默认值 20 处理");
         }},
        {"a store time limit that is not a number",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.Sections = "[Database]\r\nStatementTimeoutSeconds=three\r\n";
             return *lines.insert(
                 lines.end(),
                 "Option.ini [Database] StatementTimeoutSeconds=three 不是整数，按默认值 3 处理");
         }},
        {"a store time limit past what a wait can count",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.Sections = "[Database]\r\nStatementTimeoutSeconds=2147484\r\n";
             return *lines.insert(
                 lines.end(),
                 "Option.ini [Database] StatementTimeoutSeconds=2147484 不在 1 到 3600 之内，"
                 "按默认值 3 处理");
         }},
        {"a store time limit of 0",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.Sections = "[Database]\r\nStatementTimeoutSeconds=0\r\n";
             return *lines.insert(
                 lines.end(),
                 "Option.ini [Database] StatementTimeoutSeconds=0 不在 1 到 3600 之内，按默认值 "
                 "3 处理");
         }},
        {"allowed clients that do not parse",
         [](TCheckHome& h, std::vector<std::string>& lines) {
             h.Sections = "[Security]\r\nAllowedClients=10.0.0.0/33\r\n";
             return *lines.insert(lines.begin() + 2,
                                  "[Security] AllowedClients: “10.0.0.0/33”不是 IPv4 地址或 CIDR 网段");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCheckHome home;
        std::vector<std::string> expected = home.GoodLines();
        const std::string problemLine = c.Spoil(home, expected);
        const bool databaseWas = std::filesystem::exists(home.Database());
        const std::string database = ReadFileBytes(home.Database());
        const TProgramRun run = home.Check(1);

        EXPECT_EQ(TextLines(run.Stdout), expected);
        EXPECT_EQ(run.Stderr, Warning + problemLine + "\n");
        const std::vector<std::string> log = LogEntries(home.Home());
        EXPECT_EQ(log.empty() ? "" : log.back(), "警告: " + problemLine);
        EXPECT_EQ(std::filesystem::exists(home.Database()), databaseWas);
        EXPECT_EQ(ReadFileBytes(home.Database()), database);
    }
}

// A home whose settings keep no card records needs no database: a database that cannot be used is only
// mentioned, and the check passes.
TEST(CheckCommandTest, ADatabaseThatIsNotUsedIsNoProblem) {
    const std::string unused = "（UseNativeDoorlockDb 和 SaveDoorlockRecord 都没有打开，用不到记录库）";
    const struct {
        const char* Name;
        std::function<void(TCheckHome&)> Spoil;
        std::string Reason;
    } cases[] = {
        {"no database", [](TCheckHome& h) { std::filesystem::remove(h.Database()); },
         "数据库文件不存在或无法打开，新的主目录请先运行 keybridge --create-database（Cannot establish "
         "connection to the database. unable to open database file）"},
        {"no tables", [](TCheckHome& h) { std::filesystem::resize_file(h.Database(), 0); },
         "数据库缺少表，请运行 keybridge --create-database（sqlite3_statement_backend::prepare: no such "
         "table: T_Room while preparing \"select 1 from T_Room where 1=0\".）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCheckHome home;
        c.Spoil(home);
        home.DoorlockOption = "UseNativeDoorlockDb=0\r\nSaveDoorlockRecord=0\r\n";
        std::vector<std::string> expected = home.GoodLines();
        expected[3] = "记录库: sqlite3 " + home.Database() + "，无法使用: " + c.Reason + unused;
        const TProgramRun run = home.Check(0);
        EXPECT_EQ(TextLines(run.Stdout), expected);
        EXPECT_EQ(run.Stderr, "");
    }
}

// The home line says why; root writes anywhere, so as root the check runs as nobody, who may read the home
// but not write in it.
TEST(CheckCommandTest, AHomeThatCannotBeWritten) {
    TCheckHome home;
    std::vector<std::string> command = {BuildProgram("keybridge"), "--home", home.Home(), "--check"};
    if (::geteuid() == 0)
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_EQ(::chmod(home.Home().c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    const TProgramRun run = RunProgram(command);
    ::chmod(home.Home().c_str(), 0700);
    ASSERT_NE(run.ExitCode, 127) << "setpriv is not there";
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout << run.Stderr;
    const std::string line = "主目录: " + home.Home() + "，无法写入: 没有访问权限（Permission denied）";
    const std::vector<std::string> lines = TextLines(run.Stdout);
    ASSERT_FALSE(lines.empty()) << run.Stderr;
    EXPECT_EQ(lines[0], line);
    EXPECT_NE(run.Stderr.find(Warning + line + "\n"), std::string::npos) << run.Stderr;
}

// MaxConnections connections and the program's own files must fit the open-file limit, or a PMS is refused
// below MaxConnections: --check says so. A start raises the soft limit to the hard one, so only a hard
// limit that is too low is a problem.
TEST(CheckCommandTest, MaxConnectionsMustFitTheOpenFileLimit) {
    const struct {
        const char* Limit;  // soft:hard
        const char* MaxConnections;
        const char* Problem;  // empty: none
    } cases[] = {
        {"128:128", "",
         "MaxConnections=256 超出打开文件数上限 128：每个连接占一个文件，程序本身另需约 64 "
         "个，上限不够时新连接会被系统拒绝；请把上限调到至少 320"},
        {"128:4096", "", ""},
        {"1024:1024", "MaxConnections=2000\r\n",
         "MaxConnections=2000 超出打开文件数上限 1024：每个连接占一个文件，程序本身另需约 64 "
         "个，上限不够时新连接会被系统拒绝；请把上限调到至少 2064"},
        {"1024:1024", "MaxConnections=960\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Limit) + " " + c.MaxConnections);
        TCheckHome home;
        home.SysOption = c.MaxConnections;
        const std::string problem = c.Problem;
        const TProgramRun run =
            home.Check(problem.empty() ? 0 : 1, {"/usr/bin/prlimit", std::string("--nofile=") + c.Limit});
        std::vector<std::string> expected = home.GoodLines();
        if (!problem.empty()) {
            const std::string line =
                "[SysOption] " + problem + "（服务的 LimitNOFILE，终端的 ulimit -n）或减小 MaxConnections";
            expected.insert(expected.begin() + 2, line);
            EXPECT_EQ(run.Stderr, Warning + line + "\n");
        } else {
            EXPECT_EQ(run.Stderr, "");
        }
        EXPECT_EQ(TextLines(run.Stdout), expected);
    }

    // A start raises the soft limit to the hard one.
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    if (was.rlim_max < 512) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    TCheckHome home;
    const int port = FreePort();
    home.PortNo = std::to_string(port);
    home.Check(0);  // writes the settings
    rlimit low = was;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TServerProcess server(home.Home());
    try {
        server.Start(port);
    } catch (...) {
        ::setrlimit(RLIMIT_NOFILE, &was);
        throw;
    }
    ::setrlimit(RLIMIT_NOFILE, &was);
    const std::string pid = TextLines(ReadFileBytes(home.Home() + "/keybridge.lock")).at(0);
    std::string limits;
    for (const std::string& line : TextLines(ReadFileBytes("/proc/" + pid + "/limits")))
        if (line.starts_with("Max open files")) limits = line;
    const std::string hard = was.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(was.rlim_max);
    EXPECT_NE(limits.find(" " + hard + " "), std::string::npos) << limits;
    EXPECT_EQ(limits.find(" 256 "), std::string::npos) << limits;
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Stderr(), "");
}

// A password in the connection string shows nowhere: not in the status line, the warning or the log.
TEST(CheckCommandTest, TheDatabasePasswordIsNeverShown) {
    const std::string port = std::to_string(FreePort());  // nothing listens there
    const std::string where = "host=127.0.0.1 port=" + port + " dbname=keybridge";
    const std::string connections[] = {
        "postgresql://" + where + " user=frontdesk password=Secret-4711 connect_timeout=10",
        "postgresql://" + where + " user=frontdesk password = 'Secret 4711' connect_timeout=10",
        "postgresql://postgresql://frontdesk:Secret-4711@127.0.0.1:" + port + "/keybridge",
        "postgresql://postgres://frontdesk:Secret%2D4711@127.0.0.1:" + port + "/keybridge?connect_timeout=10",
        "postgresql://frontdesk:Secret-4711@127.0.0.1:" + port + "/keybridge",
    };
    for (const std::string& connection : connections) {
        SCOPED_TRACE(connection);
        TCheckHome home;
        home.DoorlockOption = "SaveDoorlockRecord=1\r\n";
        home.Sections = "[Database]\r\nConnection=" + connection + "\r\n";
        const TProgramRun run = home.Check(1);
        const std::vector<std::string> lines = TextLines(run.Stdout);
        ASSERT_EQ(lines.size(), 4u) << run.Stdout;
        EXPECT_TRUE(lines[3].starts_with("记录库: postgresql " + where + "，无法使用: ")) << lines[3];
        for (const std::string& shown : {run.Stdout, run.Stderr, ReadTodaysLog(home.Home())})
            EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
    }
}

}  // namespace
