// keybridge driving the virtual encoder through the real encoder-host over loopback: the walk-through's
// card, a host that dies or stops mid-write, peers without the key or with changed, replayed or garbage
// bytes, two clients at once, and --check on both sides.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "base/DateTime.h"
#include "base/Os.h"
#include "link/LinkCalls.h"
#include "link/LinkSession.h"
#include "link/RemoteEncoder.h"
#include "tests/TestHome.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string HostStarted = "发卡器主机已经启动";
const std::string ReadRequest = DoorRequest("ReadCard");
const std::string EraseRequest = DoorRequest("EraseCard");

// An IssueCard request for room 15 on floor 2 of building 1, from now until a day far ahead.
std::string IssueRequest() {
    return DoorRequest("IssueCard", {"REQ", "REG-7", "1", "2", "15", "Guest",
                                     FormatDateTime("yyyy-mm-dd", Now()), FormatDateTime("hh:nn:ss", Now()),
                                     "2099-03-17", "12:00:00", "2099-03-17", "12:00:00", "0"});
}

// The ResultCode of an answer document, "" when there is none.
std::string ResultCode(const std::optional<std::string>& Answer) {
    if (!Answer) return "";
    const std::size_t at = Answer->find("<ResultCode>");
    return at == std::string::npos ? "" : Answer->substr(at + 12, 3);
}

std::size_t Count(const std::vector<std::string>& Lines, const std::string& Part) {
    return static_cast<std::size_t>(std::count_if(
        Lines.begin(), Lines.end(), [&](const std::string& l) { return l.find(Part) != std::string::npos; }));
}

// A TCP connection to the host that the test drives byte by byte.
class TRawPeer {
public:
    explicit TRawPeer(int Port) {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the host");
    }
    ~TRawPeer() { ::close(FSocket); }
    TRawPeer(const TRawPeer&) = delete;
    TRawPeer& operator=(const TRawPeer&) = delete;

    void Send(const std::string& Bytes) {
        Sent += Bytes;
        ASSERT_EQ(::send(FSocket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(Bytes.size()));
    }
    // Exactly Size bytes; nothing when the host closes first. Throws when neither comes in time.
    std::optional<std::string> Read(std::size_t Size) {
        std::string bytes;
        const auto deadline = TClock::now() + TWireClient::Patience;
        while (bytes.size() < Size) {
            pollfd waiting{FSocket, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                throw std::runtime_error("the host neither answered nor closed in time");
            char buffer[1024];
            const ssize_t got = ::recv(FSocket, buffer, std::min(sizeof buffer, Size - bytes.size()), 0);
            if (got <= 0) return std::nullopt;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    bool ClosedByHost() { return !Read(1); }

    std::string Sent;  // every byte sent, for playing it again

private:
    int FSocket = -1;
};

// A key holder's session over a raw peer.
struct TRawSession {
    explicit TRawSession(int Port, const TEncoderKey& Key) : Peer(Port) {
        Link::TClientHandshake meeting(Key);
        Peer.Send(meeting.Hello());
        const std::optional<std::string> reply = Peer.Read(Link::ReplySize);
        if (!reply) throw std::runtime_error("the host closed during the meeting");
        std::string run;
        Session = meeting.Finish(*reply, Proof, run);
        if (!Session) throw std::runtime_error("the host did not prove the key");
    }
    // The frame of Request; the proof goes with the first.
    std::string Frame(const Link::TCallRequest& Request) {
        std::string frame = Proof + Session->Send.Seal(Link::Encode(Request));
        Proof.clear();
        return frame;
    }
    std::optional<Link::TCallAnswer> Answer(Link::TCall Call) {
        const std::optional<std::string> header = Peer.Read(Link::FrameHeaderSize);
        if (!header) return std::nullopt;
        const std::optional<std::string> sealed =
            Peer.Read(Link::SealedLength(reinterpret_cast<const unsigned char*>(header->data())));
        std::string message;
        if (!sealed || !Session->Receive.Open(*sealed, message)) return std::nullopt;
        return Link::DecodeAnswer(message, Call);
    }

    TRawPeer Peer;
    std::optional<Link::TSession> Session;
    std::string Proof;
};

Link::TCallRequest IssueCall(const std::string& Data) {
    Link::TCallRequest request{.Call = Link::TCall::IssueCard};
    request.Buffer[0] = static_cast<std::uint8_t>(Data.size());
    std::copy(Data.begin(), Data.end(), request.Buffer.begin() + 1);
    return request;
}

const std::string SomeCard = "00100201526121514202612161230";

class EncoderHostTest : public ::testing::Test, protected TDoorlockHome {
protected:
    void SetUp() override {
        Shell(BuildProgram("encoder-host") + " --new-key " + (HostHome() / "link.key").string());
        std::filesystem::copy_file(HostHome() / "link.key", Home() / "link.key");
        FKey = ReadKeyFile(HostHome() / "link.key");
        FHostPort = FreePort();
    }

    const std::filesystem::path& HostHome() const { return FHostHome.Path(); }

    // encoder-host serving the virtual encoder on FHostPort, with these lines in its settings file.
    void StartHost(const std::string& Settings = "") {
        if (!Settings.empty()) WriteFileBytes(HostHome() / "EncoderHost.ini", "[EncoderHost]\r\n" + Settings);
        FHost = std::make_unique<TServerProcess>(
            HostHome(),
            std::vector<std::string>{"--home", HostHome().string(), "--key", "link.key", "--port",
                                     std::to_string(FHostPort)},
            "encoder-host");
        FHost->StartWhenPrinted(HostStarted);
    }

    // The door-lock home over the host, with these further [DoorlockOption] lines.
    void PrepareKeybridge(const std::string& Options = "") {
        Prepare("EncoderHost=127.0.0.1:" + std::to_string(FHostPort) + "\r\nEncoderKeyFile=link.key\r\n" +
                Options);
    }

    // The host's log entries of today without their stamps.
    std::vector<std::string> HostLog() const {
        const std::string log = Os::GbkToUtf8(
            ReadFileBytes(HostHome() / ("EncoderHost-" + FormatDateTime("yyyymmdd", Now()) + ".LOG")));
        std::vector<std::string> entries;
        for (std::size_t at = 0; at < log.size();) {
            std::size_t end = log.find("\r\n", at);
            if (end == std::string::npos) end = log.size();
            if (end - at > 20) entries.push_back(log.substr(at + 20, end - at - 20));
            at = end + 2;
        }
        return entries;
    }
    // Waits until the host's log holds Part Times times; the entries then.
    std::vector<std::string> WaitForHostLog(const std::string& Part, std::size_t Times = 1) const {
        const auto deadline = TClock::now() + TWireClient::Patience;
        std::vector<std::string> entries = HostLog();
        while (Count(entries, Part) < Times && TClock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            entries = HostLog();
        }
        return entries;
    }

    // Waits until a card operation is under way on the encoder: the virtual encoder holds its slot's
    // lock through its delay.
    void WaitForEncoderBusy() const {
        const std::string lock = EncoderFolder() + "/port-0.card.lock";
        const auto deadline = TClock::now() + TWireClient::Patience;
        for (;;) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
            const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) ::close(fd);
            if (busy) return;
            if (TClock::now() > deadline) throw std::runtime_error("no card operation began");
            std::this_thread::sleep_for(2ms);
        }
    }

    // Both logs, for a failure's message.
    std::string Logs() const {
        std::string all = "\nkeybridge:\n";
        for (const std::string& line : LogEntries(Home())) all += "  " + line + "\n";
        all += "encoder-host:\n";
        for (const std::string& line : HostLog()) all += "  " + line + "\n";
        return all;
    }

    std::vector<std::string> KeybridgeCheck() {
        const TProgramRun run = RunProgram({BuildProgram("keybridge"), "--check", "--home", Home().string()});
        FCheckCode = run.ExitCode;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < run.Stdout.size();) {
            const std::size_t end = std::min(run.Stdout.find('\n', at), run.Stdout.size());
            lines.push_back(run.Stdout.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    TTempDir FHostHome;
    int FHostPort = 0;
    std::optional<TEncoderKey> FKey;
    std::unique_ptr<TServerProcess> FHost;
    int FCheckCode = -1;
};

TEST_F(EncoderHostTest, TheFirstCardOverTheLinkIsIssuedReadAndErased) {
    StartHost();
    PrepareKeybridge();
    FServer.Start(FPort);

    const std::optional<std::string> issued = Send(IssueRequest());
    ASSERT_EQ(ResultCode(issued), "200") << issued.value_or("closed");
    const std::string number = issued->substr(issued->find("<CardNo>") + 8, 14);
    EXPECT_EQ(*issued, DoorAnswer("200", "发卡成功", number));
    EXPECT_EQ(Encoder("show").substr(0, 6 + 9), "guest 001002015");
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", number));
    EXPECT_EQ(Send(EraseRequest), DoorAnswer("200", "注销卡成功 ", "0"));
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("500", "读卡失败", "0"));
    EXPECT_EQ(Encoder("show"), "blank\n");

    const std::vector<std::string> host = WaitForHostLog("调用 ReadCard", 2);
    const std::vector<std::string> calls = [&] {
        std::vector<std::string> c;
        for (const std::string& line : host)
            if (line.starts_with("调用 "))
                c.push_back(line.substr(0, line.find("，")) + line.substr(line.rfind("，")));
        return c;
    }();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "调用 OpenPort，结果 0", "调用 _beep，结果 0", "调用 IssueCard，结果 0",
                         "调用 _beep，结果 0", "调用 ReadCard，结果 0", "调用 _beep，结果 0",
                         "调用 CancelCard，结果 0", "调用 _beep，结果 0", "调用 ReadCard，结果 7"}));
    EXPECT_EQ(Count(host, "来自 127.0.0.1:"), calls.size());
    EXPECT_EQ(Count(host, "已连接"), 1u);  // one link, kept
    const std::vector<std::string> log = LogEntries(Home());
    EXPECT_EQ(Count(log, "发卡成功,卡号为:" + number), 1u);
    EXPECT_EQ(Count(log, "读卡失败 7（是新卡）"), 1u);
    for (const std::string& line : host)
        EXPECT_EQ(line.find(ReadFileBytes(HostHome() / "link.key").substr(0, 16)), std::string::npos);

    EXPECT_EQ(FServer.Stop(), 0);
    EXPECT_EQ(FHost->Stop(), 0);
    EXPECT_EQ(HostLog().back(), "发卡器主机已经停止");
}

TEST_F(EncoderHostTest, AHostKilledMidWriteFailsTheRequestOnceAndTheNextSucceedsWhenItIsBack) {
    StartHost();
    PrepareKeybridge("DeviceTimeoutSeconds=5\r\n");
    FServer.Start(FPort);
    ASSERT_EQ(ResultCode(Send(ReadRequest)), "500");  // the link is up: a blank card
    Encoder("set", "delay-ms 2000");

    const std::size_t logged = LogEntries(Home()).size();
    const auto started = TClock::now();
    auto answer = SendLater(IssueRequest());
    WaitForEncoderBusy();
    FHost->Kill();
    EXPECT_EQ(ResultCode(answer.get()), "500");
    EXPECT_LT(TClock::now() - started, 6s);
    EXPECT_EQ(Encoder("show"), "blank\n");  // the write died with the host
    const std::vector<std::string> log = LogEntries(Home(), logged);
    EXPECT_EQ(Count(log, "发卡失败 4（串口通信错误）"), 1u);
    EXPECT_EQ(Count(log, "不重发"), 1u);

    Encoder("set", "delay-ms 0");
    StartHost();
    const std::optional<std::string> again = Send(IssueRequest());
    EXPECT_EQ(ResultCode(again), "200") << again.value_or("closed") << Logs();
    EXPECT_EQ(Count(WaitForHostLog("调用 IssueCard"), "调用 IssueCard"), 1u) << Logs();  // nothing repeated
    EXPECT_EQ(Encoder("show").substr(0, 5), "guest");
}

TEST_F(EncoderHostTest, AStopFinishesAndAnswersTheWriteUnderWay) {
    StartHost();
    PrepareKeybridge();
    FServer.Start(FPort);
    ASSERT_EQ(ResultCode(Send(ReadRequest)), "500");
    Encoder("set", "delay-ms 1500");
    auto answer = SendLater(IssueRequest());
    WaitForEncoderBusy();
    EXPECT_EQ(FHost->Stop(), 0);
    const std::optional<std::string> issued = answer.get();
    EXPECT_EQ(ResultCode(issued), "200") << issued.value_or("closed") << Logs();
    EXPECT_EQ(Encoder("show").substr(0, 5), "guest");
    const std::vector<std::string> host = HostLog();
    EXPECT_EQ(Count(host, "调用 IssueCard"), 1u);
    EXPECT_EQ(host.back(), "发卡器主机已经停止");
}

TEST_F(EncoderHostTest, PeersWithoutTheKeyOrWithChangedOrReplayedBytesGetNothingExecuted) {
    StartHost();
    PrepareKeybridge();
    Encoder("put", "blank");

    // A key holder writes a card; everything it sent is kept.
    std::string recorded;
    {
        TRawSession holder(FHostPort, *FKey);
        Link::TCallRequest open{.Call = Link::TCall::OpenPort, .Number = 0};
        const std::string folder = EncoderFolder();
        open.Buffer[0] = static_cast<std::uint8_t>(folder.size());
        std::copy(folder.begin(), folder.end(), open.Buffer.begin() + 1);
        holder.Peer.Send(holder.Frame(open));
        ASSERT_EQ(holder.Answer(Link::TCall::OpenPort).value_or(Link::TCallAnswer{.Result = 99}).Result, 0);
        holder.Peer.Send(holder.Frame(IssueCall(SomeCard)));
        const std::optional<Link::TCallAnswer> answer = holder.Answer(Link::TCall::IssueCard);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Result, 0);
        recorded = holder.Peer.Sent;
    }
    (void)WaitForHostLog("调用 IssueCard");
    ASSERT_EQ(Encoder("show"), "guest " + SomeCard + "\n");
    Encoder("put", "blank");

    {  // the recorded session played again
        TRawPeer replay(FHostPort);
        replay.Send(recorded.substr(0, Link::HelloSize));
        ASSERT_TRUE(replay.Read(Link::ReplySize));
        replay.Send(recorded.substr(Link::HelloSize));
        EXPECT_TRUE(replay.ClosedByHost());
    }
    {  // a byte of the sealed request flipped
        TRawSession session(FHostPort, *FKey);
        std::string frame = session.Frame(IssueCall(SomeCard));
        frame[Link::ProofSize + Link::FrameHeaderSize + 5] ^= 0x20;
        session.Peer.Send(frame);
        EXPECT_TRUE(session.Peer.ClosedByHost());
    }
    {  // a request played twice within its session
        TRawSession session(FHostPort, *FKey);
        const std::string frame =
            session.Frame(Link::TCallRequest{.Call = Link::TCall::ReadCard, .Number = 255});
        session.Peer.Send(frame);
        ASSERT_TRUE(session.Answer(Link::TCall::ReadCard));
        session.Peer.Send(frame.substr(Link::ProofSize));
        EXPECT_TRUE(session.Peer.ClosedByHost());
    }
    {  // garbage instead of a hello, and a frame longer than any message
        TRawPeer garbage(FHostPort);
        garbage.Send(std::string(Link::HelloSize, 'G'));
        EXPECT_TRUE(garbage.ClosedByHost());
        TRawSession huge(FHostPort, *FKey);
        huge.Peer.Send(huge.Proof + "\xFF\xFF" + std::string(64, 'x'));
        EXPECT_TRUE(huge.Peer.ClosedByHost());
    }
    {  // keybridge with another key: refused, and nothing reaches the encoder
        WriteFileBytes(Home() / "link.key", std::string(64, '7') + "\n");
        FServer.Start(FPort);
        EXPECT_EQ(ResultCode(Send(IssueRequest())), "500");
        EXPECT_EQ(ResultCode(Send(IssueRequest())), "500");
        EXPECT_GE(Count(LogEntries(Home()), "没有证明它持有同一把密钥"), 1u);
    }

    EXPECT_EQ(Encoder("show"), "blank\n");
    const std::vector<std::string> host = WaitForHostLog("发来的不是发卡器链路的握手");
    EXPECT_EQ(Count(host, "调用 IssueCard"), 1u);  // the key holder's only
    EXPECT_EQ(Count(host, "调用 ReadCard"), 1u);
    EXPECT_EQ(Count(host, "没有证明它持有密钥"), 1u);
    EXPECT_EQ(Count(host, "的消息无法验证"), 1u);  // once a minute per address: the flip and the replay
    EXPECT_EQ(Count(host, "发来的消息长度无效"), 1u);
    EXPECT_EQ(Count(host, "没有完成握手就断开了"), 1u);  // keybridge's three tries with the wrong key
}

TEST_F(EncoderHostTest, SlowPeersAndAFloodOfConnectionsDoNotHoldAKeyHolder) {
    StartHost("MaxConnections=4\r\n");
    PrepareKeybridge();
    FServer.Start(FPort);
    ASSERT_EQ(ResultCode(Send(ReadRequest)), "500");  // keybridge's link is up

    TRawPeer silent(FHostPort);  // never says a word
    TRawSession trickle(FHostPort, *FKey);
    trickle.Peer.Send(trickle.Proof + "\x01");  // the first byte of a frame, then nothing
    std::vector<std::unique_ptr<TRawPeer>> flood;
    for (int i = 0; i < 20; ++i) flood.push_back(std::make_unique<TRawPeer>(FHostPort));

    const auto started = TClock::now();
    EXPECT_EQ(ResultCode(Send(IssueRequest())), "200");
    EXPECT_EQ(ResultCode(Send(ReadRequest)), "200");
    EXPECT_LT(TClock::now() - started, 5s);

    EXPECT_TRUE(trickle.Peer.ClosedByHost());  // within the message limit
    const std::vector<std::string> host = WaitForHostLog("内发完，连接已关闭");
    EXPECT_EQ(Count(host, "腾出位置"), 1u);  // the flood made room for itself, counted in later lines
    EXPECT_EQ(Count(host, "调用 IssueCard"), 1u);
}

TEST_F(EncoderHostTest, CallsOfTwoClientsNeverInterleave) {
    StartHost();
    PrepareKeybridge();
    FServer.Start(FPort);
    Encoder("put", "guest " + SomeCard);
    Encoder("set", "delay-ms 20");
    const int beepsBefore = Beeps();

    // encbench's calls beside keybridge's: the same library, the same open port.
    TRemoteEncoder bench({"127.0.0.1", static_cast<std::uint16_t>(FHostPort)}, *FKey, 20s);
    auto benchCalls = std::async(std::launch::async, [&] {
        std::vector<std::string> read;
        for (int i = 0; i < 8; ++i) {
            const std::optional<Link::TCallAnswer> answer =
                bench.Call(Link::TCallRequest{.Call = Link::TCall::ReadCard, .Number = 255});
            read.push_back(
                answer && answer->Result == 0
                    ? std::string(answer->Buffer.begin() + 1, answer->Buffer.begin() + 1 + answer->Buffer[0])
                    : "failed");
        }
        return read;
    });
    std::vector<std::future<std::optional<std::string>>> answers;
    for (int i = 0; i < 8; ++i) answers.push_back(SendLater(ReadRequest));
    for (auto& answer : answers) EXPECT_EQ(answer.get(), DoorAnswer("200", "读卡成功", "20152612151420"));
    EXPECT_EQ(benchCalls.get(), std::vector<std::string>(8, SomeCard));
    EXPECT_EQ(Beeps() - beepsBefore, 8);  // each of keybridge's reads ran once, whole
    const std::vector<std::string> host = WaitForHostLog("调用 ReadCard", 16);
    EXPECT_EQ(Count(host, "调用 ReadCard"), 16u);
    EXPECT_EQ(Count(host, "调用 ReadCard，来自 127.0.0.1:"), 16u);
    EXPECT_EQ(Count(host, "结果 0"), Count(host, "调用 "));

    // The other client opens and closes the port as encbench does; keybridge's stays open.
    Link::TCallRequest open{.Call = Link::TCall::OpenPort};
    const std::string folder = EncoderFolder();
    open.Buffer[0] = static_cast<std::uint8_t>(folder.size());
    std::copy(folder.begin(), folder.end(), open.Buffer.begin() + 1);
    ASSERT_EQ(bench.Call(open).value_or(Link::TCallAnswer{.Result = 99}).Result, 0);
    ASSERT_TRUE(bench.Call(Link::TCallRequest{.Call = Link::TCall::ClosePort}));
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", "20152612151420"));
    EXPECT_EQ(Count(WaitForHostLog("端口保持打开"), "另有 1 个客户端打开着端口，端口保持打开"), 1u);
}

TEST_F(EncoderHostTest, CheckOnBothSidesSaysWhatIsWrong) {
    PrepareKeybridge();
    // The host down.
    std::vector<std::string> lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_EQ(
        Count(lines, "门锁发卡器: 主机 127.0.0.1:" + std::to_string(FHostPort) + "，端口 COM1，主机没有应答"),
        1u);
    EXPECT_EQ(Count(lines, "无法连接"), 1u);

    // The host up, keybridge with the wrong key, then the right one.
    StartHost();
    const std::string rightKey = ReadFileBytes(Home() / "link.key");
    WriteFileBytes(Home() / "link.key", std::string(64, 'e') + "\n");
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_EQ(Count(lines, "没有证明它持有同一把密钥"), 1u);
    WriteFileBytes(Home() / "link.key", rightKey);
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 0);
    EXPECT_EQ(Count(lines, "主机已应答，发卡器已打开"), 1u);
    std::filesystem::remove(Home() / "link.key");
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_EQ(Count(lines, "无法使用: 密钥文件 "), 1u);

    // encoder-host --check: no key named, a key file that is not there, a port taken, all well.
    const std::string host = BuildProgram("encoder-host");
    const std::string home = HostHome().string();
    TTempDir other;
    struct {
        std::vector<std::string> Arguments;
        int Code;
        std::string Line;
    } cases[] = {
        {{"--home", other.Path().string()}, 1, "没有密钥文件"},
        {{"--home", home, "--key", "missing.key"}, 1, "不存在"},
        {{"--home", home, "--key", "link.key", "--port", std::to_string(FHostPort)}, 1, "无法在端口"},
        {{"--home", home, "--key", "link.key", "--port", std::to_string(FreePort())}, 0, "密钥文件: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {host, "--check"};
        command.insert(command.end(), c.Arguments.begin(), c.Arguments.end());
        const TProgramRun run = RunProgram(command);
        EXPECT_EQ(run.ExitCode, c.Code) << run.Stdout;
        EXPECT_NE(run.Stdout.find(c.Line), std::string::npos) << run.Stdout;
        EXPECT_EQ(run.Stdout.find(rightKey.substr(0, 16)), std::string::npos);
    }
    // Without a key the host does not serve.
    const TProgramRun refused = RunProgram({host, "--home", other.Path().string()});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Stdout.find("发卡器主机没有启动"), std::string::npos);
}

// The service commands are Windows's; here they point at the systemd unit, and touch nothing.
TEST(EncoderHostProgramTest, ServiceCommandsNameTheSystemdUnitInstead) {
    const std::string host = BuildProgram("encoder-host");
    TTempDir home;
    const std::string dir = home.Path().string();
    const std::vector<std::vector<std::string>> commands = {
        {host, "install", "--home", dir, "--key", "link.key"},
        {host, "uninstall"},
        {host, "--service", "--home", dir}};
    for (const auto& command : commands) {
        const TProgramRun run = RunProgram(command);
        EXPECT_EQ(run.ExitCode, 2) << command[1];
        EXPECT_NE(run.Stderr.find("keybridge-encoder-host@.service"), std::string::npos) << run.Stderr;
        EXPECT_TRUE(std::filesystem::is_empty(home.Path())) << command[1];
    }
    const TProgramRun help = RunProgram({host, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Stdout.find("keybridge-encoder-host@.service"), std::string::npos);
}

}  // namespace
