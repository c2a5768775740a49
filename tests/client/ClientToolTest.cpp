// keybridge-client against the real keybridge --headless over loopback, on the virtual encoder.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/ErrorText.h"
#include "tests/integration/ServeTestSupport.h"

namespace fs = std::filesystem;

namespace {

struct TRunResult {
    int ExitCode = -1;
    std::string Out, Err;
};

// Runs Args to its end with standard input from In (none: empty) in the folder Dir.
TRunResult RunProgram(const std::vector<std::string>& Args, const fs::path& Dir,
                      const std::optional<fs::path>& In = std::nullopt) {
    const TProgramRun run = ::RunProgram(
        Args, {.Input = In ? std::optional(ReadFileBytes(*In)) : std::nullopt, .WorkingFolder = Dir});
    return {run.ExitCode, run.Stdout, run.Stderr};
}

// What the client prints: the answer and a line end.
std::string Answer(const std::string& Code, const std::string& Message, const std::string& CardNo) {
    return DoorAnswer(Code, Message, CardNo) + "\n";
}

// keybridge --headless on a fresh home folder whose virtual encoder dispenses a blank card whenever its
// slot is empty.
class ClientTool : public ::testing::Test {
protected:
    void SetUp() override {
        Encoder = Home.Path() / "encoder";
        const std::string tool = BuildProgram("virtual-encoder");
        ASSERT_EQ(RunProgram({tool, "init", Encoder.string()}, Work.Path()).ExitCode, 0);
        ASSERT_EQ(RunProgram({tool, "set", Encoder.string(), "dispenser", "on"}, Work.Path()).ExitCode, 0);
        Port = FreePort();
        WriteFileBytes(Home.Path() / "Option.ini",
                       "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) +
                           "\r\nWriteLog=1\r\n[DoorlockOption]\r\nPortName=COM1\r\n"
                           "AppPath=" +
                           Encoder.string() + "\r\n");
        Server.Start(Port);
    }

    void TearDown() override { EXPECT_EQ(Server.Stop(), 0) << Server.Stderr(); }

    TRunResult Client(std::vector<std::string> Args, const std::optional<fs::path>& In = std::nullopt) {
        Args.insert(Args.begin(), {BuildProgram("keybridge-client"), "--port", std::to_string(Port)});
        return RunProgram(Args, Work.Path(), In);
    }

    TRunResult Issue(std::vector<std::string> More = {}) {
        std::vector<std::string> args = {
            "issue",     "--building",       "1",          "--floor",         "2", "--room", "15",
            "--checkin", "2024-03-15 14:20", "--checkout", "2024-03-17 12:30"};
        args.insert(args.end(), More.begin(), More.end());
        return Client(args);
    }

    TTempDir Home, Work;
    fs::path Encoder;
    int Port = 0;
    TServerProcess Server{Home.Path()};
};

}  // namespace

TEST_F(ClientTool, IssueReadEraseWithExitCodes) {
    const TRunResult issued = Issue({"--guest", "张三 & <Co>", "--register-id", "R-7"});
    EXPECT_EQ(issued.ExitCode, 0) << issued.Err;
    EXPECT_EQ(issued.Out, Answer("200", "发卡成功", "20152403151420"));
    EXPECT_EQ(issued.Err, "");
    EXPECT_EQ(RunProgram({BuildProgram("virtual-encoder"), "show", Encoder.string()}, Work.Path()).Out,
              "guest 00100201524031514202403171230\n");

    const TRunResult read = Client({"read"});
    EXPECT_EQ(read.ExitCode, 0) << read.Err;
    EXPECT_EQ(read.Out, Answer("200", "读卡成功", "20152403151420"));

    const TRunResult erased = Client({"erase"});
    EXPECT_EQ(erased.ExitCode, 0) << erased.Err;
    EXPECT_EQ(erased.Out, Answer("200", "注销卡成功 ", "0"));

    // The erased card is blank now: reading it fails, and the client says so by its exit code.
    const TRunResult blank = Client({"read"});
    EXPECT_EQ(blank.ExitCode, 1) << blank.Err;
    EXPECT_EQ(blank.Out, Answer("500", "读卡失败", "0"));

    // The escaped guest name reached the server as the text the client was given.
    const std::string log = ReadTodaysLog(Home.Path());
    EXPECT_NE(log.find("<GuestName>张三 &amp; &lt;Co&gt;</GuestName>"), std::string::npos) << log;
    EXPECT_NE(log.find("房间(15)发卡成功"), std::string::npos) << log;
}

TEST_F(ClientTool, SendPassesARawDocumentFromAFileOrStandardInput) {
    const fs::path file = Work.Path() / "read.xml";
    WriteFileBytes(file, "<Anything type=\" ReadCard \"></Anything>");
    const TRunResult fromFile = Client({"send", file.string()});
    EXPECT_EQ(fromFile.ExitCode, 1) << fromFile.Err;  // the dispenser's blank card cannot be read
    EXPECT_EQ(fromFile.Out, Answer("500", "读卡失败", "0"));

    WriteFileBytes(file, "<DoorRequest type=\"EraseCard\"/>");
    const TRunResult fromStdin = Client({"send", "-"}, file);
    EXPECT_EQ(fromStdin.ExitCode, 0) << fromStdin.Err;
    EXPECT_EQ(fromStdin.Out, Answer("200", "注销卡成功 ", "0"));
}

TEST_F(ClientTool, NoAnswerIsExitCodeTwo) {
    struct {
        const char* Document;
        const char* Why;
    } cases[] = {
        {"<DoorRequest type=\"ReadCard\"", "a document that does not parse"},
        {"<DoorRequest type=\"issuecard\"/>", "an unknown request type"},
        {"<DoorRequest type=\"IssueCard\"><a/><b/></DoorRequest>",
         "a card-issue request without its children"},
    };
    const fs::path file = Work.Path() / "request.xml";
    for (const auto& c : cases) {
        WriteFileBytes(file, c.Document);
        const TRunResult r = Client({"send", file.string()});
        EXPECT_EQ(r.ExitCode, 2) << c.Why;
        EXPECT_EQ(r.Out, "") << c.Why;
        EXPECT_EQ(r.Err, "keybridge-client: 127.0.0.1:" + std::to_string(Port) + " 没有应答就关闭了连接\n")
            << c.Why;
    }
}

TEST_F(ClientTool, KeptConnectionStillEndsTheClient) {
    // The server keeps the connection open after the answer; the client is done once the answer is there.
    const TRunResult kept = Issue({"--keep", "true"});
    EXPECT_EQ(kept.ExitCode, 0) << kept.Err;
    EXPECT_EQ(Client({"read"}).ExitCode, 0);
    const TRunResult released = Issue({"--keep", "false", "--copy"});
    EXPECT_EQ(released.ExitCode, 0) << released.Err;
    EXPECT_EQ(released.Out, Answer("200", "发卡成功", "20152403151420"));
}

TEST(ClientToolAlone, ConnectionErrorsAndBadCommandLinesAreExitCodeTwo) {
    TTempDir work;
    const std::string client = BuildProgram("keybridge-client");
    const std::string port = std::to_string(FreePort());  // nothing listens there

    const TRunResult refused = RunProgram({client, "--port", port, "read"}, work.Path());
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(refused.Err, "keybridge-client: 无法连接 127.0.0.1:" + port + ": " +
                               ErrorText(std::make_error_code(std::errc::connection_refused)) + "\n");

    const TRunResult badArgs = RunProgram({client, "issue", "--room", "15"}, work.Path());
    EXPECT_EQ(badArgs.ExitCode, 2);
    EXPECT_EQ(badArgs.Err, "keybridge-client: issue 命令要有 --building\n用法见 keybridge-client --help。\n");

    const TRunResult noFile =
        RunProgram({client, "send", (work.Path() / "missing.xml").string()}, work.Path());
    EXPECT_EQ(noFile.ExitCode, 2);
    EXPECT_EQ(noFile.Err, "keybridge-client: 无法读取“" + (work.Path() / "missing.xml").string() +
                              "”: " + ErrorText(std::make_error_code(std::errc::no_such_file_or_directory)) +
                              "\n用法见 keybridge-client --help。\n");

    const TRunResult help = RunProgram({client, "--help"}, work.Path());
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.starts_with("用法: keybridge-client")) << help.Out;

    const TRunResult version = RunProgram({client, "--version"}, work.Path());
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, std::string("keybridge-client ") + KEYBRIDGE_VERSION + "\n");
}

TEST(ClientToolAlone, ServerThatNeverAnswersTimesOut) {
    TTempDir work;
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    // The connection waits in the listen queue, accepted by no one: it is open, but no answer comes.
    const TRunResult r =
        RunProgram({BuildProgram("keybridge-client"), "--port", port, "--timeout", "1", "read"}, work.Path());
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, "keybridge-client: 127.0.0.1:" + port + " 在 1 秒内没有响应\n");
}
