// keybridge driving the virtual encoder through the real encoder-host over loopback (through a relay that
// stands where the network would): the walk-through's card, a host that dies, stops or is frozen
// mid-write, writes whose answer was lost, frames held back on the way, peers without the key or with
// changed, replayed or garbage bytes, several clients beside a serving desk, a silent host, and --check on
// both sides.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <future>
#include <thread>

#include "base/DateTime.h"
#include "base/Os.h"
#include "icdll/CardData.h"
#include "icdll/EncoderFolder.h"
#include "icdll/ResultCodes.h"
#include "link/LinkCalls.h"
#include "link/LinkSession.h"
#include "link/RemoteEncoder.h"
#include "tests/integration/ServeTestSupport.h"
#include "tests/integration/TcpRelay.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Runs the real encoder-host in a home folder of its own and checks it from three sides: the
// answers that come back, the state of the virtual encoder's card slot, and the host's log. Most
// tests go through keybridge, whose settings name the host's port and a copy of the host's key.
// Where a test needs bytes that keybridge would not send, TRawPeer and TRawSession speak the link
// directly. The fixture makes the key and picks the port first; a test then writes keybridge's
// settings before starting it. Log lines may land after the answer they belong to, so the tests
// poll for them before counting.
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
    // No answer and an answer without the tag both give "", so a comparison with "200" fails with
    // a readable message instead of throwing. The tag is 12 characters long and the code 3:
    // "<ResultCode>200</ResultCode>" gives "200".
    if (!Answer) return "";
    const std::size_t at = Answer->find("<ResultCode>");
    return at == std::string::npos ? "" : Answer->substr(at + 12, 3);
}

// Counts lines, not occurrences: a line that holds Part twice adds one.
std::size_t Count(const std::vector<std::string>& Lines, const std::string& Part) {
    return static_cast<std::size_t>(std::count_if(
        Lines.begin(), Lines.end(), [&](const std::string& l) { return l.find(Part) != std::string::npos; }));
}

// A TCP connection to the host that the test drives byte by byte.
class TRawPeer {
public:
    explicit TRawPeer(int Port) {
        // Close-on-exec keeps programs started later from inheriting the descriptor; a copy held
        // there would keep the connection open after this object has closed its own.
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
        // Recorded before the send, so Sent holds the whole conversation in order: hello, proof,
        // then the frames. The replay test cuts it at HelloSize.
        Sent += Bytes;
        // MSG_NOSIGNAL turns a send to a closed connection into an error that the assertion
        // reports, where SIGPIPE would end the test program. A failed ASSERT returns from Send
        // alone; the calling test runs on.
        ASSERT_EQ(::send(FSocket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(Bytes.size()));
    }
    // Exactly Size bytes; nothing when the host closes first. Throws when neither comes in time.
    std::optional<std::string> Read(std::size_t Size) {
        std::string bytes;
        // One deadline covers the whole read, so a host that sends a byte now and then cannot
        // stretch it.
        const auto deadline = TClock::now() + TWireClient::Patience;
        while (bytes.size() < Size) {
            pollfd waiting{FSocket, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            // The remaining time is clamped at 0 because poll takes a negative timeout as "wait
            // without limit".
            if (::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                throw std::runtime_error("the host neither answered nor closed in time");
            char buffer[1024];
            // Asks for no more than is still missing, so the bytes of a following frame stay in
            // the socket for the next Read.
            const ssize_t got = ::recv(FSocket, buffer, std::min(sizeof buffer, Size - bytes.size()), 0);
            // An orderly close and a reset both end here, and a part already read is dropped: 10
            // of 40 bytes and then a close gives nothing.
            if (got <= 0) return std::nullopt;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // Waits for one byte: a close gives true, a byte that arrives gives false and is consumed. A
    // host that does neither makes Read throw, so a connection left open does not pass as closed.
    bool ClosedByHost() { return !Read(1); }

    std::string Sent;  // every byte sent, for playing it again

private:
    int FSocket = -1;
};

// A key holder's session over a raw peer: one client, its calls numbered from 1, each with the whole
// patience to start.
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
        const Link::TRequestMessage message{
            .Client = Client, .Id = ++Calls, .StartBy = 60'000, .Request = Request};
        std::string frame = Proof + Session->Send.Seal(Link::Encode(message));
        Proof.clear();
        return frame;
    }
    // The answer to the last frame's call.
    std::optional<Link::TCallAnswer> Answer(Link::TCall Call) {
        const std::optional<std::string> header = Peer.Read(Link::FrameHeaderSize);
        if (!header) return std::nullopt;
        const std::optional<std::string> sealed =
            Peer.Read(Link::SealedLength(reinterpret_cast<const unsigned char*>(header->data())));
        std::string message;
        if (!sealed || !Session->Receive.Open(*sealed, message)) return std::nullopt;
        const auto answer = Link::DecodeAnswer(message, Call, Calls);
        if (!answer || answer->Status != Link::TStatus::Executed) return std::nullopt;
        return answer->Answer;
    }

    TRawPeer Peer;
    std::optional<Link::TSession> Session;
    std::string Proof;
    const Link::TClientId Client = Link::NewClientId();
    std::uint64_t Calls = 0;
};

Link::TCallRequest IssueCall(const std::string& Data) {
    Link::TCallRequest request{.Call = Link::TCall::IssueCard};
    PutBufferText(request.Buffer.data(), Data);
    return request;
}

Link::TCallRequest OpenCall(const std::string& Folder, std::int32_t Port = 0) {
    Link::TCallRequest request{.Call = Link::TCall::OpenPort, .Number = Port};
    PutBufferText(request.Buffer.data(), Folder);
    return request;
}

// The card data of a card operation's answer.
std::string CardOf(const std::optional<Link::TCallAnswer>& Answer) {
    return Answer && Answer->Result == 0 ? GetBufferText(Answer->Buffer.data()) : "failed";
}

// Building 001, floor 002, room 015, then the start and the end as ten digits each, yymmddhhnn.
// keybridge reports such a card as the floor's last digit, the room and the start: 2, 015 and
// 2612151420 make the number 20152612151420 expected below.
const std::string SomeCard = "00100201526121514202612161230";

class EncoderHostTest : public ::testing::Test, protected TDoorlockHome {
protected:
    void SetUp() override {
        Shell(BuildProgram("encoder-host") + " --new-key " + (HostHome() / "link.key").string());
        std::filesystem::copy_file(HostHome() / "link.key", Home() / "link.key");
        FKey = ReadKeyFile(HostHome() / "link.key");
    }

    const std::filesystem::path& HostHome() const { return FHostHome.Path(); }

    // encoder-host serving the virtual encoder on a port of its choice, which the relay leads to, with
    // these lines in its settings file.
    void StartHost(const std::string& Settings = "") {
        if (!Settings.empty()) WriteFileBytes(HostHome() / "EncoderHost.ini", "[EncoderHost]\r\n" + Settings);
        FHost = std::make_unique<TServerProcess>(
            HostHome(),
            std::vector<std::string>{"--home", HostHome().string(), "--key", "link.key", "--port", "0"},
            "encoder-host");
        FHost->StartWhenPrinted(HostStarted);
        const std::string out = FHost->Stdout();
        const std::size_t at =
            out.find(HostStarted + "，端口 ") + HostStarted.size() + std::string("，端口 ").size();
        FHostPort = std::stoi(out.substr(at));
        FRelay.SetTarget(FHostPort);
    }
    // Stops or resumes the host's process (SIGSTOP, SIGCONT).
    void Signal(int Signal) const { ASSERT_EQ(::kill(FHost->Pid(), Signal), 0); }

    // The door-lock home over the host, through the relay, with these further [DoorlockOption] lines.
    void PrepareKeybridge(const std::string& Options = "", bool CreateDatabase = true) {
        Prepare(HostLines(FRelay.Port()) + Options, "", CreateDatabase);
    }
    static std::string HostLines(int Port) {
        return "EncoderHost=127.0.0.1:" + std::to_string(Port) + "\r\nEncoderKeyFile=link.key\r\n";
    }

    // The virtual encoder's journal without the times: one entry per library call.
    std::vector<std::string> Journal() const {
        std::vector<std::string> entries;
        for (const std::string& line : TextLines(ReadFileBytes(EncoderFolder() + "/journal.txt")))
            if (line.size() > 24) entries.push_back(line.substr(24));
        return entries;
    }
    std::size_t Calls(const std::string& Call) const { return Count(Journal(), Call + "|"); }
    // Another home that uses the same host, with these [DoorlockOption] lines; keybridge --check of it
    // and its status lines.
    std::vector<std::string> CheckOtherHome(const std::string& Options, int& Code) const {
        TTempDir other;
        std::filesystem::copy_file(Home() / "link.key", other.Path() / "link.key");
        WriteFileBytes(other.Path() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FPort) +
                                                        "\r\n[DoorlockOption]\r\n" +
                                                        HostLines(FRelay.Port()) + Options);
        const TProgramRun run =
            RunProgram({BuildProgram("keybridge"), "--check", "--home", other.Path().string()});
        Code = run.ExitCode;
        return TextLines(run.Stdout);
    }

    // The host's log entries of today without their stamps.
    std::vector<std::string> HostLog() const {
        // The log file is in GBK, while the texts the tests look for are UTF-8 literals; without
        // the conversion no Chinese entry would match.
        const std::string log = Os::GbkToUtf8(
            ReadFileBytes(HostHome() / ("EncoderHost-" + FormatDateTime("yyyymmdd", Now()) + ".LOG")));
        std::vector<std::string> entries;
        for (std::size_t at = 0; at < log.size();) {
            std::size_t end = log.find("\r\n", at);
            if (end == std::string::npos) end = log.size();
            // The stamp takes the first 20 bytes of a line. Lines no longer than that, blank ones
            // included, carry no entry and are skipped.
            if (end - at > 20) entries.push_back(log.substr(at + 20, end - at - 20));
            at = end + 2;
        }
        return entries;
    }
    // Waits until the host's log holds Part Times times; the entries then.
    std::vector<std::string> WaitForHostLog(const std::string& Part, std::size_t Times = 1) const {
        const auto deadline = TClock::now() + TWireClient::Patience;
        std::vector<std::string> entries = HostLog();
        // Running out of time is not an error here: the entries come back as they are and the
        // caller's count fails. More than Times matches also ends the wait, so tests that need an
        // exact number count again.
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
            // A lock that cannot be taken without waiting means another process holds it. A lock
            // that is obtained goes again with the close just below, so the probe does not keep
            // the encoder from its work. A lock file that does not exist yet counts as idle.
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

    // Returns the printed lines and leaves the exit code in FCheckCode, so a test reads both from
    // one run. A last line without a newline is kept, and a closing newline adds no empty line.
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
    TTcpRelay FRelay;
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
    // The library saw each call once.
    std::vector<std::string> named, journaled;
    for (const std::string& c : calls)
        named.push_back(c.substr(c.find(' ') + 1, c.find("，") - c.find(' ') - 1));
    for (const std::string& entry : Journal()) journaled.push_back(entry.substr(0, entry.find('|')));
    EXPECT_EQ(journaled, named);
    const std::vector<std::string> log = LogEntries(Home());
    EXPECT_EQ(Count(log, "发卡成功,卡号为:" + number), 1u);
    EXPECT_EQ(Count(log, "读卡失败 7（是新卡）"), 1u);
    for (const std::string& line : host)
        EXPECT_EQ(line.find(ReadFileBytes(HostHome() / "link.key").substr(0, 16)), std::string::npos);

    EXPECT_EQ(FServer.Stop(), 0);
    EXPECT_EQ(FHost->Stop(), 0);
    EXPECT_EQ(HostLog().back(), "发卡器主机已经停止");
}

// The host dies while the encoder writes (the write dies with it) and a new one starts: the PMS heard
// "500" once, the write is not sent again, the new host cannot say what became of it (keybridge says so),
// and the next write succeeds.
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
    std::vector<std::string> log = LogEntries(Home(), logged);
    EXPECT_EQ(Count(log, "房间(15)发卡失败"), 1u) << Logs();
    EXPECT_EQ(Count(log, "不重发"), 1u);

    Encoder("set", "delay-ms 0");
    StartHost();
    ASSERT_TRUE(WaitFor([&] { return Count(LogEntries(Home()), "结果无法得知，请读卡确认") == 2; }))
        << Logs();
    log = LogEntries(Home(), logged);
    EXPECT_EQ(Count(log, "之前没有应答的 IssueCard：主机在答复之前重新启动过，结果无法得知，请读卡确认"), 1u);
    EXPECT_EQ(
        Count(log,
              "房间(15)的卡在应答发卡失败之后是否写成：主机在答复之前重新启动过，结果无法得知，请读卡确认"),
        1u);
    const std::optional<std::string> again = Send(IssueRequest());
    EXPECT_EQ(ResultCode(again), "200") << again.value_or("closed") << Logs();
    EXPECT_EQ(Count(WaitForHostLog("调用 IssueCard"), "调用 IssueCard"), 1u) << Logs();  // nothing repeated
    EXPECT_EQ(Calls("IssueCard"), 1u);
    EXPECT_EQ(Encoder("show").substr(0, 5), "guest");
}

// Frozen while the encoder writes, for longer than the limit: "500" in time; resumed, the card it wrote is
// recorded as a card written late is, within moments: the log line with its number, the audit row with
// the number the encoder holds, the room's moment. One write reached the encoder.
TEST_F(EncoderHostTest, AWriteFinishedWhileTheHostWasFrozenIsRecordedOnceTheHostAnswersAgain) {
    StartHost();
    PrepareKeybridge("DeviceTimeoutSeconds=2\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    FServer.Start(FPort);
    ASSERT_EQ(ResultCode(Send(ReadRequest)), "500");  // the link is up: a blank card
    Encoder("set", "delay-ms 1000");

    const auto started = TClock::now();
    auto answer = SendLater(IssueRequest());
    WaitForEncoderBusy();
    Signal(SIGSTOP);
    const std::optional<std::string> failed = answer.get();
    const auto answered = TClock::now() - started;
    EXPECT_EQ(failed, DoorAnswer("500", "发卡失败", "0"));
    EXPECT_LT(answered, 3s);
    std::this_thread::sleep_until(started + 4s);  // frozen well past the limit
    EXPECT_EQ(Count(LogEntries(Home()), "的卡在应答发卡失败之后写成"), 0u);
    Signal(SIGCONT);

    ASSERT_TRUE(WaitFor([&] { return Count(LogEntries(Home()), "的卡在应答发卡失败之后写成") == 1; }, 10s))
        << Logs();
    const std::string shown = Encoder("show");
    ASSERT_TRUE(shown.starts_with("guest ")) << shown;
    const std::string data = shown.substr(6, CardData::Length);
    const std::string cardNo = std::to_string(CardData::CardNumber(data));
    const std::vector<std::string> log = LogEntries(Home());
    EXPECT_EQ(Count(log, "房间(15)的卡在应答发卡失败之后写成，卡号为:" + cardNo), 1u) << Logs();
    EXPECT_EQ(Count(log, "答复了之前没有应答的 IssueCard：已经执行，结果 0"), 1u);
    ASSERT_TRUE(WaitFor([&] { return Records() == 1; }));
    const TRows rows =
        QueryRows(Home() / "Client.mdb", "select CardNo, RoomNo, LastCheckInTime from T_IssueCardRecord");
    EXPECT_EQ(rows[0][0], cardNo);
    EXPECT_EQ(rows[0][1], "1215");
    EXPECT_EQ(FormatDateTime("yymmddhhnn", StrToDateTime(rows[0][2])), data.substr(9, 10));
    EXPECT_EQ(QueryRows(Home() / "Client.mdb", "select RoomNo, LastCheckInTime from T_Room"),
              (TRows{{"1215", rows[0][2]}}));
    EXPECT_EQ(Calls("IssueCard"), 1u);
    EXPECT_EQ(FServer.Stop(), 0);
}

// The encoder wrote the card and holds its caller; keybridge gives up, the host goes and a new one starts:
// what became of the write cannot be known, and keybridge says so (the card is on the encoder: reading it
// tells). One write reached the encoder.
TEST_F(EncoderHostTest, AWriteWhoseHostStartedAgainHasAnOutcomeThatCannotBeKnown) {
    StartHost();
    PrepareKeybridge("DeviceTimeoutSeconds=2\r\nSaveDoorlockRecord=1\r\n");
    FServer.Start(FPort);
    ASSERT_EQ(ResultCode(Send(ReadRequest)), "500");
    Encoder("set", "hold-ms 30000");
    EXPECT_EQ(Send(IssueRequest()), DoorAnswer("500", "发卡失败", "0"));
    ASSERT_EQ(Calls("IssueCard"), 1u);  // written, and the encoder still holds the host
    FHost->Kill();
    Encoder("set", "hold-ms 0");
    StartHost();

    ASSERT_TRUE(WaitFor([&] { return Count(LogEntries(Home()), "结果无法得知，请读卡确认") == 2; }, 10s))
        << Logs();
    EXPECT_EQ(
        Count(LogEntries(Home()),
              "房间(15)的卡在应答发卡失败之后是否写成：主机在答复之前重新启动过，结果无法得知，请读卡确认"),
        1u);
    ASSERT_TRUE(WaitFor([&] { return Records() == 1; }));  // recorded as a write that was not answered
    EXPECT_EQ(QueryRows(Home() / "Client.mdb", "select CardNo from T_IssueCardRecord"), (TRows{{"0"}}));
    EXPECT_EQ(Encoder("show").substr(0, 6 + 9), "guest 001002015");
    const std::optional<std::string> read = Send(ReadRequest);  // the clerk reads the card
    EXPECT_EQ(ResultCode(read), "200") << Logs();
    EXPECT_EQ(Calls("IssueCard"), 1u);
    EXPECT_EQ(FServer.Stop(), 0);
}

TEST_F(EncoderHostTest, AStopFinishesAndAnswersTheWriteUnderWay) {
    StartHost();
    PrepareKeybridge();
    FServer.Start(FPort);
    ASSERT_EQ(ResultCode(Send(ReadRequest)), "500");
    Encoder("set", "delay-ms 1500");
    auto answer = SendLater(IssueRequest());
    WaitForEncoderBusy();
    // Stop is called while the write still sits in its 1.5 s delay. Exit code 0 together with the
    // "200" below shows that the host finished the call and delivered its answer before ending.
    EXPECT_EQ(FHost->Stop(), 0);
    const std::optional<std::string> issued = answer.get();
    EXPECT_EQ(ResultCode(issued), "200") << issued.value_or("closed") << Logs();
    EXPECT_EQ(Encoder("show").substr(0, 5), "guest");
    const std::vector<std::string> host = HostLog();
    EXPECT_EQ(Count(host, "调用 IssueCard"), 1u);
    EXPECT_EQ(host.back(), "发卡器主机已经停止");
}

// A machine in the middle holds keybridge's IssueCard frame past the limit, then an EraseCard while the
// desk has issued the next guest's card, and delivers both late: neither runs, and the host's log says
// why. The PMS heard "500" for both in time; keybridge learns that neither ran.
TEST_F(EncoderHostTest, FramesHeldPastTheirLimitAreNeverExecuted) {
    StartHost();
    PrepareKeybridge("DeviceTimeoutSeconds=2\r\n");
    FServer.Start(FPort);
    ASSERT_EQ(ResultCode(Send(ReadRequest)), "500");  // the link is up

    FRelay.Hold();
    auto started = TClock::now();
    EXPECT_EQ(Send(IssueRequest()), DoorAnswer("500", "发卡失败", "0"));
    EXPECT_LT(TClock::now() - started, 3s);
    ASSERT_TRUE(WaitFor([&] {
        return Count(LogEntries(Home()), "IssueCard：没有执行（它没有到达主机）") == 1;
    })) << Logs();
    EXPECT_GT(FRelay.Held(), 0u);
    FRelay.Release();
    std::vector<std::string> host = WaitForHostLog("调用 IssueCard，来自");
    EXPECT_EQ(Count(host, "调用 IssueCard，来自"), 1u) << Logs();
    EXPECT_EQ(Count(host, "，没有执行：这个客户端之后的调用已经先到达，或者已经查问过它的结果"), 1u)
        << Logs();
    EXPECT_EQ(Encoder("show"), "blank\n");

    // The desk's next guest card, then an erase that the relay holds while the next card is written.
    const std::optional<std::string> first = Send(IssueRequest());
    ASSERT_EQ(ResultCode(first), "200") << Logs();
    FRelay.Hold();
    started = TClock::now();
    EXPECT_EQ(Send(EraseRequest), DoorAnswer("500", "注销卡失败 ", "0"));
    EXPECT_LT(TClock::now() - started, 3s);
    const std::string card = Encoder("show");
    std::this_thread::sleep_until(started + 3s);  // past its limit on both ends
    FRelay.Release();
    host = WaitForHostLog("调用 CancelCard，来自");
    EXPECT_EQ(Count(host, "调用 CancelCard，来自"), 1u) << Logs();
    EXPECT_EQ(Count(host, "，没有执行：这个客户端之后的调用已经先到达，或者已经查问过它的结果"), 2u)
        << Logs();
    EXPECT_EQ(Encoder("show"), card);  // the guest's card is as it was
    EXPECT_EQ(Calls("IssueCard"), 1u);
    EXPECT_EQ(Calls("CancelCard"), 0u);
    ASSERT_TRUE(WaitFor([&] { return Count(LogEntries(Home()), "CancelCard：没有执行（") == 1; })) << Logs();
}

// The host's own check of a held frame: the start limit, whatever the number of the call.
TEST_F(EncoderHostTest, ACallThatArrivesAfterItsStartLimitIsRefused) {
    StartHost();
    PrepareKeybridge();
    Encoder("put", "blank");
    TRawSession session(FHostPort, *FKey);
    session.Peer.Send(session.Frame(OpenCall(EncoderFolder())));
    ASSERT_EQ(session.Answer(Link::TCall::OpenPort).value_or(Link::TCallAnswer{.Result = 99}).Result, 0);
    const Link::TRequestMessage late{
        .Client = session.Client, .Id = ++session.Calls, .StartBy = 0, .Request = IssueCall(SomeCard)};
    session.Peer.Send(session.Session->Send.Seal(Link::Encode(late)));
    EXPECT_FALSE(session.Answer(Link::TCall::IssueCard));  // answered as not executed
    const std::vector<std::string> host = WaitForHostLog("没有执行：到达时已超过客户端给它的开始期限");
    EXPECT_EQ(Count(host, "调用 IssueCard，来自 127.0.0.1:"), 1u);
    EXPECT_EQ(Encoder("show"), "blank\n");
    EXPECT_EQ(Calls("IssueCard"), 0u);
}

TEST_F(EncoderHostTest, PeersWithoutTheKeyOrWithChangedOrReplayedBytesGetNothingExecuted) {
    StartHost();
    PrepareKeybridge();
    Encoder("put", "blank");

    // A key holder writes a card; everything it sent is kept.
    std::string recorded;
    {
        TRawSession holder(FHostPort, *FKey);
        holder.Peer.Send(holder.Frame(OpenCall(EncoderFolder())));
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
    {  // a client of the link's first version hears this host's, and nothing runs
        TRawPeer older(FHostPort);
        std::string hello = Link::TClientHandshake(*FKey).Hello();
        hello[4] = 1;
        older.Send(hello);
        EXPECT_EQ(older.Read(Link::VersionSize), Link::VersionRefusal());
        EXPECT_TRUE(older.ClosedByHost());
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
    EXPECT_EQ(Count(host, "使用发卡器链路第 1 版，本主机是第 2 版，连接已关闭，没有执行任何调用"), 1u);
    EXPECT_EQ(Calls("IssueCard"), 1u);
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

    // keybridge --check under the flood: it reports and never aborts.
    std::vector<std::future<TProgramRun>> checks;
    for (int i = 0; i < 8; ++i)
        checks.push_back(std::async(std::launch::async, [&] {
            return RunProgram({BuildProgram("keybridge"), "--check", "--home", Home().string()});
        }));
    for (auto& check : checks) {
        const TProgramRun run = check.get();
        EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 1) << run.ExitCode << run.Stderr;
        EXPECT_NE(run.Stdout.find("门锁发卡器: 主机 "), std::string::npos) << run.Stdout;
    }
}

TEST_F(EncoderHostTest, CallsOfTwoClientsNeverInterleave) {
    StartHost();
    PrepareKeybridge();
    FServer.Start(FPort);
    Encoder("put", "guest " + SomeCard);
    Encoder("set", "delay-ms 20");
    ASSERT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", "20152612151420"));  // keybridge has the port
    const int beepsBefore = Beeps();

    // encbench's calls beside keybridge's: the same library, the port that it joins.
    TRemoteEncoder bench({"127.0.0.1", static_cast<std::uint16_t>(FHostPort)}, *FKey, 20s);
    ASSERT_EQ(bench.Call(OpenCall(EncoderFolder())).value_or(Link::TCallAnswer{.Result = 99}).Result, 0);
    auto benchCalls = std::async(std::launch::async, [&] {
        std::vector<std::string> read;
        for (int i = 0; i < 8; ++i)
            read.push_back(
                CardOf(bench.Call(Link::TCallRequest{.Call = Link::TCall::ReadCard, .Number = 255})));
        return read;
    });
    std::vector<std::future<std::optional<std::string>>> answers;
    for (int i = 0; i < 8; ++i) answers.push_back(SendLater(ReadRequest));
    for (auto& answer : answers) EXPECT_EQ(answer.get(), DoorAnswer("200", "读卡成功", "20152612151420"));
    EXPECT_EQ(benchCalls.get(), std::vector<std::string>(8, SomeCard));
    EXPECT_EQ(Beeps() - beepsBefore, 8);  // each of keybridge's reads ran once, whole
    const std::vector<std::string> host = WaitForHostLog("调用 ReadCard", 17);
    EXPECT_EQ(Count(host, "调用 ReadCard，来自 127.0.0.1:"), 17u);
    EXPECT_EQ(Count(host, "结果 0"), Count(host, "调用 "));

    // The other client closes the port as encbench does; keybridge's stays open.
    ASSERT_TRUE(bench.Call(Link::TCallRequest{.Call = Link::TCall::ClosePort}));
    EXPECT_EQ(Send(ReadRequest), DoorAnswer("200", "读卡成功", "20152612151420"));
    EXPECT_EQ(Count(WaitForHostLog("端口保持打开"), "另有 1 个客户端打开着端口，端口保持打开"), 1u);
    EXPECT_EQ(Calls("OpenPort"), 1u);
    EXPECT_EQ(Calls("ClosePort"), 0u);
}

// A desk serves through the host while a second home with a wrong AppPath and a third with another
// PortName run --check and encbench's open and close: the desk's requests all succeed, the host logs the
// refused opens, and the library saw one OpenPort and no ClosePort.
TEST_F(EncoderHostTest, ClientsBesideAServingDeskNeverChangeItsPort) {
    StartHost();
    PrepareKeybridge();
    FServer.Start(FPort);
    const auto serve = [&] {
        const std::optional<std::string> issued = Send(IssueRequest());
        ASSERT_EQ(ResultCode(issued), "200") << Logs();
        EXPECT_EQ(ResultCode(Send(ReadRequest)), "200") << Logs();
    };
    serve();

    TTempDir wrong;
    TEncoderFolder::Init(wrong.Path());  // a lock-system folder, but not the desk's
    const struct {
        std::string PortName;
        std::string Folder;
        std::int32_t BenchPort;  // as encbench's info.ini names it: the library's own number
    } others[] = {
        {"COM1", wrong.Path().string(), 0},
        {"COM2", EncoderFolder(), 1},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.PortName + " " + other.Folder);
        const std::string refused =
            "的 OpenPort（" + other.PortName + "、路径 " + other.Folder + "）没有执行";
        int code = -1;
        const std::vector<std::string> lines =
            CheckOtherHome("PortName=" + other.PortName + "\r\nAppPath=" + other.Folder + "\r\n", code);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(Count(lines,
                        "主机已应答，发卡器打开失败，代码 240（端口已由发卡器主机的其他客户端以其他参数打开: "
                        "端口已由 127.0.0.1:"),
                  1u)
            << Logs();
        serve();

        // encbench's open and close.
        TRemoteEncoder bench({"127.0.0.1", static_cast<std::uint16_t>(FRelay.Port())}, *FKey, 20s);
        EXPECT_EQ(bench.Call(OpenCall(other.Folder, other.BenchPort)).value_or(Link::TCallAnswer{}).Result,
                  IcdllCodes::PortHeldByOthers);
        EXPECT_NE(bench.LastOpenProblem().find(refused), std::string::npos) << bench.LastOpenProblem();
        EXPECT_FALSE(
            bench.Call(Link::TCallRequest{.Call = Link::TCall::ReadCard, .Number = 255}));  // not its port
        bench.Call(Link::TCallRequest{.Call = Link::TCall::ClosePort});
        serve();
        EXPECT_EQ(Count(WaitForHostLog(refused, 2), refused), 2u) << Logs();  // --check's and encbench's
    }
    // A --check with the desk's own settings joins the port and leaves it open.
    int code = -1;
    EXPECT_EQ(Count(CheckOtherHome("PortName=COM1\r\nAppPath=" + EncoderFolder() + "\r\n", code),
                    "主机已应答，发卡器已打开"),
              1u);
    EXPECT_EQ(code, 0);
    serve();

    const std::vector<std::string> host = HostLog();
    EXPECT_EQ(Count(host, "）没有执行"), 4u);                        // the refused opens
    EXPECT_EQ(Count(host, "：端口已由 127.0.0.1:"), 1u);             // the joined one
    EXPECT_EQ(Count(host, "没有执行：这个客户端没有打开端口"), 6u);  // encbench's reads, every close
    EXPECT_EQ(Count(host, "另有 1 个客户端打开着端口，端口保持打开"), 1u);
    EXPECT_EQ(Calls("OpenPort"), 1u) << Logs();
    EXPECT_EQ(Calls("ClosePort"), 0u);
    EXPECT_EQ(Calls("IssueCard"), 6u);
}

// A listener that never answers, and a host that is stopped (SIGSTOP): keybridge --check reports it and
// ends; keybridge starts, serves, and answers every request within its limit; once the host answers again,
// so does the encoder, its port joined again.
TEST_F(EncoderHostTest, ASilentHostNeitherStopsAStartNorHoldsARequestPastItsLimit) {
    int silentPort = 0;
    const int silent = ListenOnLoopback(silentPort);  // never accepts
    StartHost();
    Signal(SIGSTOP);

    bool first = true;
    for (const int port : {silentPort, FRelay.Port()}) {
        SCOPED_TRACE(port);
        Prepare(HostLines(port) + "DeviceTimeoutSeconds=2\r\n", "", first);
        first = false;
        const auto checked = TClock::now();
        const std::vector<std::string> lines = KeybridgeCheck();
        EXPECT_EQ(FCheckCode, 1);
        EXPECT_LT(TClock::now() - checked, 10s);
        EXPECT_EQ(Count(lines, "门锁发卡器: 主机 127.0.0.1:" + std::to_string(port) +
                                   "，端口 COM1，主机没有应答: 发卡器主机 127.0.0.1:" + std::to_string(port) +
                                   " 没有完成握手: 超时"),
                  1u);

        FServer.Start(FPort);
        for (const std::string& request : {ReadRequest, IssueRequest(), EraseRequest}) {
            const auto asked = TClock::now();
            EXPECT_EQ(ResultCode(Send(request)), "500");
            EXPECT_LT(TClock::now() - asked, 3s);
        }
        if (port != FRelay.Port()) {
            EXPECT_EQ(FServer.Stop(), 0);
        }
    }
    Signal(SIGCONT);
    const std::optional<std::string> issued = Send(IssueRequest());
    EXPECT_EQ(ResultCode(issued), "200") << Logs();
    EXPECT_EQ(Calls("OpenPort"), 1u);  // keybridge's open at its start, made once the host answered
    EXPECT_EQ(FServer.Stop(), 0);
    ::close(silent);
}

// keybridge --check lists every encoder, one line each by number: encoder 1 on the library in its own
// process, encoder 2 through the encoder host; an encoder that would drive encoder 1's library as well is
// a problem, and the others are still opened.
TEST_F(EncoderHostTest, CheckListsEveryEncoderLocalAndOverTheHost) {
    StartHost();
    const std::string second = (Home() / "encoder-2").string();
    Shell(BuildProgram("virtual-encoder") + " init " + second);
    const std::string encoderTwo = "[Encoder2]\r\n" + HostLines(FRelay.Port()) + "AppPath=" + second + "\r\n";
    Prepare("", encoderTwo);
    const std::string one = "门锁发卡器: 库 libICDLL.so，端口 COM1，已打开";
    const std::string two = "门锁发卡器 2: 主机 127.0.0.1:" + std::to_string(FRelay.Port()) +
                            "，端口 COM1，主机已应答，发卡器已打开";
    std::vector<std::string> lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 0) << Logs();
    const auto at = [&](const std::string& Line) { return std::find(lines.begin(), lines.end(), Line); };
    ASSERT_NE(at(one), lines.end()) << Logs();
    EXPECT_EQ(at(one) + 1, at(two));
    // The host opened encoder 2's folder, and keybridge closed it again.
    const std::string journal = ReadFileBytes(second + "/journal.txt");
    EXPECT_NE(journal.find("|OpenPort|0|" + second + "|0"), std::string::npos) << journal;
    EXPECT_NE(journal.find("|ClosePort|"), std::string::npos) << journal;

    Prepare("", encoderTwo + "[Encoder3]\r\nAppPath=" + second + "\r\n", false);
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_NE(at(one), lines.end());
    EXPECT_NE(at(two), lines.end());
    EXPECT_EQ(Count(lines, "门锁发卡器 3: 库 "), 1u);
    EXPECT_EQ(Count(lines, " 已由发卡器 1 使用，没有启用（一个发卡器库在一个进程中只能驱动一个发卡器"), 1u);
}

TEST_F(EncoderHostTest, CheckOnBothSidesSaysWhatIsWrong) {
    // The host down.
    const int nobody = FreePort();  // nothing listens there
    Prepare(HostLines(nobody));
    std::vector<std::string> lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_EQ(
        Count(lines, "门锁发卡器: 主机 127.0.0.1:" + std::to_string(nobody) + "，端口 COM1，主机没有应答"),
        1u);
    EXPECT_EQ(Count(lines, "无法连接"), 1u);

    // The host up, keybridge with the wrong key, then the right one, then one that others may read.
    StartHost();
    PrepareKeybridge("", false);
    const std::string rightKey = ReadFileBytes(Home() / "link.key");
    WriteFileBytes(Home() / "link.key", std::string(64, 'e') + "\n");
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_EQ(Count(lines, "没有证明它持有同一把密钥"), 1u);
    WriteFileBytes(Home() / "link.key", rightKey);
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 0);
    EXPECT_EQ(Count(lines, "主机已应答，发卡器已打开"), 1u);
    std::filesystem::permissions(Home() / "link.key", std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_EQ(Count(lines, "无法使用: 密钥文件 " + (Home() / "link.key").string() +
                               " 的权限是 0640，所有者以外的用户也能访问，拒绝使用（请执行 chmod 600 '" +
                               (Home() / "link.key").string() + "'）"),
              1u);
    std::filesystem::remove(Home() / "link.key");
    lines = KeybridgeCheck();
    EXPECT_EQ(FCheckCode, 1);
    EXPECT_EQ(Count(lines, "无法使用: 密钥文件 "), 1u);

    // A host of another version of the link: it answers each hello with its own version and closes.
    {
        std::filesystem::copy_file(HostHome() / "link.key", Home() / "link.key");
        int olderPort = 0;
        const int older = ListenOnLoopback(olderPort);
        std::atomic<bool> done{false};
        std::thread answering([older, &done] {
            while (!done) {
                pollfd waiting{older, POLLIN, 0};
                if (::poll(&waiting, 1, 20) <= 0) continue;
                const int peer = ::accept(older, nullptr, nullptr);
                char hello[Link::HelloSize];
                if (::recv(peer, hello, sizeof hello, MSG_WAITALL) == static_cast<ssize_t>(sizeof hello))
                    ::send(peer, "KBEL\x03", Link::VersionSize, MSG_NOSIGNAL);
                ::close(peer);
            }
        });
        Prepare(HostLines(olderPort), "", false);
        lines = KeybridgeCheck();
        done = true;
        answering.join();
        ::close(older);
        EXPECT_EQ(FCheckCode, 1);
        EXPECT_EQ(Count(lines,
                        "使用发卡器链路第 3 版，本程序是第 2 版：请把 keybridge、encbench 和 encoder-host "
                        "换成同一版本"),
                  1u);
    }

    // encoder-host --check: no key named, a key file that is not there or that others may read, a port
    // taken, all well.
    const std::string host = BuildProgram("encoder-host");
    const std::string home = HostHome().string();
    TTempDir other;
    std::filesystem::copy_file(HostHome() / "link.key", other.Path() / "open.key");
    std::filesystem::permissions(other.Path() / "open.key", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    struct {
        std::vector<std::string> Arguments;
        int Code;
        std::string Line;
    } cases[] = {
        {{"--home", other.Path().string()}, 1, "没有密钥文件"},
        {{"--home", home, "--key", "missing.key"}, 1, "不存在"},
        {{"--home", other.Path().string(), "--key", "open.key", "--port", "0"},
         1,
         "的权限是 0604，所有者以外的用户也能访问，拒绝使用（请执行 chmod 600 '" +
             (other.Path() / "open.key").string() + "'）"},
        {{"--home", home, "--key", "link.key", "--port", std::to_string(FHostPort)}, 1, "无法在端口"},
        {{"--home", home, "--key", "link.key", "--port", "0"}, 0, "密钥文件: "},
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
        // Exit code 2 sets a command that does not apply here apart from the 1 of a host that
        // could not start. The folder must stay empty even for install, which is given a home and
        // a key name.
        EXPECT_EQ(run.ExitCode, 2) << command[1];
        EXPECT_NE(run.Stderr.find("keybridge-encoder-host@.service"), std::string::npos) << run.Stderr;
        EXPECT_TRUE(std::filesystem::is_empty(home.Path())) << command[1];
    }
    // The same unit name is expected in the help, but on standard output and with exit code 0,
    // since asking for help is not an error.
    const TProgramRun help = RunProgram({host, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Stdout.find("keybridge-encoder-host@.service"), std::string::npos);
}

}  // namespace
