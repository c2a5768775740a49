// keybridge --headless against peers that try to hold the desk, over loopback with the real program:
// floods of idle, trickling and waiting connections, requests that never end, a PMS that half-closes and
// one that has gone, refused peers that rotate their addresses, and bytes that are not UTF-8.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/ServeTestSupport.h"
#include "wire/MessageFramer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string ReadRequest = DoorRequest("ReadCard");
const std::string EraseRequest = DoorRequest("EraseCard");
const std::string IssueRequest =
    DoorRequest("IssueCard",
                {"REQ", "REG-7", "1", "2", "15", "Guest", "2024-03-15", "14:30", "2024-03-17", "12:00", "0"});
const std::string IssuedCard = "20152403151430";

// A connection to 127.0.0.1:Port from the loopback address Source (any of 127.0.0.0/8); -1 when it fails.
int ConnectFrom(const std::string& Source, int Port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, Source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(Port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    return s;
}

// True once the server has closed S (end of stream or reset) within Patience.
bool ClosedByServer(int S) {
    const auto deadline = TClock::now() + TWireClient::Patience;
    while (TClock::now() < deadline) {
        pollfd readable{S, POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) {
            char byte;
            if (::recv(S, &byte, 1, 0) <= 0) return true;
        }
    }
    return false;
}

// How many connections wait in the accept queue of the socket listening on Port: the rx_queue of its
// line in /proc/net/tcp (state 0A). Nothing when there is no such line or it cannot be read.
std::optional<unsigned> AcceptQueue(int Port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = local.find(':'), queueColon = queues.find(':');
        if (state != "0A" || colon == std::string::npos || queueColon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != Port) continue;
        return static_cast<unsigned>(std::stoul(queues.substr(queueColon + 1), nullptr, 16));
    }
    return std::nullopt;
}

// Waits (with a limit) until the server on Port has taken most of the connections made so far. Its listen
// queue holds 15, and a connection that finds it full has its SYN dropped and sent again a second later:
// a flood opened no faster than the server takes it spends no time on that.
void AwaitRoomInTheQueue(int Port) {
    const auto deadline = TClock::now() + TWireClient::Patience;
    while (AcceptQueue(Port).value_or(0) >= 4 && TClock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// Count idle connections to Port.
std::vector<std::unique_ptr<TWireClient>> OpenIdle(int Port, int Count) {
    std::vector<std::unique_ptr<TWireClient>> idle;
    for (int i = 0; i < Count; ++i) {
        AwaitRoomInTheQueue(Port);
        idle.push_back(std::make_unique<TWireClient>(Port));
    }
    return idle;
}

// Connections that each send one byte a second and never finish a request; a connection the server
// closes is opened again, so the flood holds until the object goes.
class TTrickle {
public:
    TTrickle(int Port, int Count) {
        FThread = std::thread([this, Port, Count] {
            std::vector<int> sockets(static_cast<std::size_t>(Count), -1);
            while (!FStop) {
                for (int& s : sockets) {
                    if (s < 0) {
                        AwaitRoomInTheQueue(Port);
                        s = ConnectFrom("127.0.0.1", Port);
                    }
                    if (s >= 0 && ::send(s, "<", 1, MSG_NOSIGNAL) != 1) {
                        ::close(s);
                        s = -1;
                        ++Reopened;
                    }
                }
                for (int i = 0; i < 10 && !FStop; ++i) std::this_thread::sleep_for(100ms);
            }
            for (const int s : sockets)
                if (s >= 0) ::close(s);
        });
    }
    ~TTrickle() {
        FStop = true;
        FThread.join();
    }
    std::atomic<int> Reopened{0};

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Connections from 127.0.0.2, each of one kind, opened again at once whenever the server closes one: idle
// ones, ones whose request never ends, and ones whose request waits for the encoder; and ones whose
// request waits for the encoder that are not opened again. Counts, per kind, the connections the server
// closed before an answer came.
class TFlood {
public:
    enum TKind { Idle, Coming, Waiting, Held, Kinds };

    TFlood(int Port, std::array<int, Kinds> Counts) {
        FThread = std::thread([this, Port, Counts] {
            struct TConnection {
                int Socket = -1;
                TKind Kind;
                bool Answered = false;
                bool Opened = false;
            };
            std::vector<TConnection> connections;
            for (int kind = 0; kind < Kinds; ++kind)
                for (int i = 0; i < Counts[kind]; ++i) connections.push_back({-1, static_cast<TKind>(kind)});
            const std::string parts[Kinds] = {"", "<DoorRequest", FrameMessage(ReadRequest),
                                              FrameMessage(ReadRequest)};
            while (!FStop) {
                std::vector<pollfd> waits;
                for (TConnection& c : connections) {
                    if (c.Socket < 0 && !(c.Kind == Held && c.Opened)) {
                        c.Socket = ConnectFrom("127.0.0.2", Port);
                        c.Opened = true;
                        c.Answered = false;
                        const std::string& part = parts[c.Kind];
                        if (c.Socket >= 0 && !part.empty())
                            ::send(c.Socket, part.data(), part.size(), MSG_NOSIGNAL);
                    }
                    waits.push_back({c.Socket, POLLIN, 0});  // one of -1 is passed over
                }
                if (::poll(waits.data(), waits.size(), 50) <= 0) continue;
                for (std::size_t i = 0; i < waits.size(); ++i) {
                    if (waits[i].revents == 0 || connections[i].Socket < 0) continue;
                    char buffer[4096];
                    if (::recv(connections[i].Socket, buffer, sizeof buffer, 0) > 0) {
                        connections[i].Answered = true;
                        continue;
                    }
                    if (!connections[i].Answered) ++CutOff[connections[i].Kind];
                    ::close(connections[i].Socket);
                    connections[i].Socket = -1;
                }
            }
            for (const TConnection& c : connections)
                if (c.Socket >= 0) ::close(c.Socket);
        });
    }
    ~TFlood() {
        FStop = true;
        FThread.join();
    }
    std::atomic<int> CutOff[Kinds] = {};

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class ListenerLimitsTest : public ::testing::Test, protected TDoorlockHome {
protected:
    // Option.ini with these [SysOption] lines and these further lines (sections of their own), then the
    // program.
    void Start(const std::string& SysLines = "", const std::string& MoreLines = "") {
        Prepare("", MoreLines);
        std::string ini = ReadFileBytes(Home() / "Option.ini");
        ini.insert(ini.find("[DoorlockOption]"), SysLines);
        WriteFileBytes(Home() / "Option.ini", ini);
        FServer.Start(FPort);
    }

    // The log's entries that contain Text, once there are at least Count of them (or the wait ran out).
    std::vector<std::string> LogLinesWith(const std::string& Text, std::size_t Count = 1) const {
        const auto deadline = TClock::now() + TWireClient::Patience;
        std::vector<std::string> found;
        do {
            found.clear();
            for (const std::string& entry : LogEntries(Home()))
                if (entry.find(Text) != std::string::npos) found.push_back(entry);
            if (found.size() >= Count) break;
            std::this_thread::sleep_for(20ms);
        } while (TClock::now() < deadline);
        return found;
    }

    // A PMS's request: answered at all, with a door-lock answer.
    void ExpectAnswered(const std::string& Document) {
        const std::optional<std::string> answer = Send(Document);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->starts_with("<DoorResponse>")) << *answer;
    }
};

// One address holding all 256 connections (the default limit) idle: a PMS is still answered, each time
// by closing the connection idle the longest.
TEST_F(ListenerLimitsTest, IdleConnectionsAtTheDefaultLimitLeaveRoomForThePms) {
    Start();
    const auto idle = OpenIdle(FPort, 256);
    for (int i = 0; i < 3; ++i) ExpectAnswered(ReadRequest);
    EXPECT_EQ(LogLinesWith("关闭空闲最久的连接 127.0.0.1，为新连接让位").size(), 1u);  // once per burst
    idle.back()->Send(FrameMessage(ReadRequest));  // the newest idle one is still served
    const std::optional<std::string> answer = idle.back()->Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("<DoorResponse>"));
    EXPECT_EQ(FServer.Stop(), 0);
}

// 256 idle and 60 trickling connections from one address: while the flood holds, PMS requests are
// answered; the trickling ones are closed once their request has taken longer than the limit, and the log
// says so once for the burst.
TEST_F(ListenerLimitsTest, IdleAndTricklingFloodDoesNotHoldTheDesk) {
    Start("RequestTimeoutSeconds=2\r\n");
    const auto started = TClock::now();
    const auto idle = OpenIdle(FPort, 256);
    TTrickle trickle(FPort, 60);
    ExpectAnswered(ReadRequest);
    // A trickling request past its limit has been cut off, and the trickle has come back.
    const auto cut = LogLinesWith("的请求没有在 2 秒内收全（已收到 ");
    ASSERT_FALSE(cut.empty());
    EXPECT_TRUE(cut.front().starts_with("来自 127.0.0.1 的请求没有在 2 秒内收全（已收到 ")) << cut.front();
    const auto deadline = TClock::now() + TWireClient::Patience;
    while (trickle.Reopened < 60 && TClock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_GE(trickle.Reopened, 60);
    for (int i = 0; i < 5; ++i) ExpectAnswered(ReadRequest);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(TClock::now() - started).count();
    EXPECT_LE(LogLinesWith("的请求没有在 2 秒内收全").size(), static_cast<std::size_t>(1 + minutes));
    EXPECT_EQ(FServer.Stop(), 0);
}

// A request that has begun and never ends is closed after RequestTimeoutSeconds with its reason in the
// log; a connection that sends nothing at all is kept and served later.
TEST_F(ListenerLimitsTest, ABegunRequestEndsAfterTheLimitAndAnIdleConnectionStays) {
    Start("RequestTimeoutSeconds=1\r\n");
    TWireClient idle(FPort);
    TWireClient begun(FPort);
    const auto sent = TClock::now();
    begun.Send("<DoorRequest");
    EXPECT_EQ(begun.Receive(), std::nullopt);
    EXPECT_GE(TClock::now() - sent, 900ms);  // not before its limit
    EXPECT_EQ(
        LogLinesWith("的请求没有在"),
        std::vector<std::string>{"来自 127.0.0.1 的请求没有在 1 秒内收全（已收到 12 字节），连接已关闭"});
    TWireClient again(FPort);  // the same again within the minute: closed, not logged again
    again.Send("<");
    EXPECT_EQ(again.Receive(), std::nullopt);

    idle.Send(FrameMessage(ReadRequest));  // idle longer than the limit, still served
    const std::optional<std::string> answer = idle.Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("<DoorResponse>"));
    EXPECT_EQ(LogLinesWith("的请求没有在").size(), 1u);
    EXPECT_EQ(FServer.Stop(), 0);
}

// A PMS that closes its sending side after the request still gets its answer, and the card and its audit
// row are written.
TEST_F(ListenerLimitsTest, AHalfClosedPmsGetsItsAnswerAndTheCardIsWritten) {
    Start("", "SaveDoorlockRecord=1\r\n");  // under [DoorlockOption], the last section
    Encoder("set", "delay-ms 300");         // the request is under way well after the half-close
    TWireClient pms(FPort);
    pms.Send(FrameMessage(IssueRequest));
    pms.CloseSending();
    EXPECT_EQ(pms.Receive(), DoorAnswer("200", "发卡成功", IssuedCard));
    EXPECT_EQ(Encoder("show"), "guest 00100201524031514302403171200\n");
    const auto deadline = TClock::now() + TWireClient::Patience;
    TRows rows;
    while ((rows = QueryRows(Home() / "Client.mdb", "select CardNo from T_IssueCardRecord")).empty() &&
           TClock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rows, TRows{{IssuedCard}});
    EXPECT_TRUE(LogLinesWith("PMS 已经断开连接", 0).empty());
    EXPECT_EQ(FServer.Stop(), 0);
}

// Refused peers that rotate their addresses: at most ten refusal lines a minute in all, each for another
// address; a PMS on the list is served meanwhile.
TEST_F(ListenerLimitsTest, RefusalLinesAreCappedInTotal) {
    Start("", "[Security]\r\nAllowedClients=127.0.0.1\r\n");
    for (int i = 2; i < 102; ++i) {
        const int s = ConnectFrom("127.0.0." + std::to_string(i), FPort);
        ASSERT_GE(s, 0) << i;
        EXPECT_TRUE(ClosedByServer(s)) << i;
        ::close(s);
    }
    ExpectAnswered(ReadRequest);  // logged after every refusal before it
    LogLinesWith("完成一次操作");
    const auto refusals = LogLinesWith("拒绝来自 ", 0);
    EXPECT_EQ(refusals.size(), 10u);
    EXPECT_EQ(std::set<std::string>(refusals.begin(), refusals.end()).size(), refusals.size());
    EXPECT_EQ(FServer.Stop(), 0);
}

// Bytes that are not UTF-8: the handler gets the empty text (and answers as for that), the log keeps the
// bytes, escaped.
TEST_F(ListenerLimitsTest, ARequestThatIsNotUtf8IsLoggedEscaped) {
    Start();
    const std::string bytes = "<DoorRequest type=\"ReadCard\"/>\xff\x01\xe4\xb8";
    Send(bytes);
    EXPECT_EQ(LogLinesWith("不是有效的 UTF-8"),
              std::vector<std::string>{"来自 127.0.0.1 的请求不是有效的 UTF-8，按空请求处理: "
                                       "<DoorRequest type=\"ReadCard\"/>\\xFF\\x01\\xE4\\xB8"});
    EXPECT_EQ(FServer.Stop(), 0);
}

// An EraseCard whose PMS closes its connection a second after sending it, while the encoder is busy with
// another desk's card, is not executed: that card stays as written. A PMS that half-closes right after
// its request is served all the same, behind them both.
TEST_F(ListenerLimitsTest, AnAbandonedEraseIsNotExecutedAndAHalfClosingPmsIsServed) {
    Start();
    Encoder("set", "delay-ms 4000");
    auto issue = std::async(std::launch::async, [this] { return Send(IssueRequest); });
    ASSERT_FALSE(LogLinesWith("执行操作->").empty());  // the write holds the encoder

    TWireClient leaving(FPort, "127.0.0.3");
    leaving.Send(FrameMessage(EraseRequest));
    ASSERT_FALSE(LogLinesWith("收到消息: \r\n" + EraseRequest).empty());  // waiting for its turn
    TWireClient halfClosing(FPort, "127.0.0.4");
    halfClosing.Send(FrameMessage(ReadRequest));
    halfClosing.CloseSending();
    std::this_thread::sleep_for(1s);  // the PMS's own patience, not a wait for the program
    ASSERT_EQ(issue.wait_for(0s), std::future_status::timeout) << "the write ended before the PMS left";
    leaving.Close();

    EXPECT_EQ(issue.get(), DoorAnswer("200", "发卡成功", IssuedCard));
    EXPECT_EQ(halfClosing.Receive(), DoorAnswer("200", "读卡成功", IssuedCard));
    EXPECT_EQ(LogLinesWith("PMS 已经断开连接，请求没有执行").size(), 1u);
    EXPECT_EQ(Encoder("show"), "guest 00100201524031514302403171200\n");
    EXPECT_EQ(FServer.Stop(), 0);
}

// Floods from 127.0.0.2 against a limit of 10: a PMS on 127.0.0.1 is answered every time, and each time
// at the flood's expense. Of twelve requests that wait for the encoder, one gives way to it and is never
// executed; floods of 90 connections that are back at once when closed (idle ones and ones whose
// request is still coming or waits for the encoder, then each kind alone) give way with the cheapest
// of them.
TEST_F(ListenerLimitsTest, AFloodFromOneAddressNeverHoldsAPmsOut) {
    Start("MaxConnections=10\r\n");
    Encoder("put", "guest 00100201524031514302403171200");
    Encoder("set", "delay-ms 100");
    const std::array<int, TFlood::Kinds> floods[] = {
        {0, 0, 0, 12}, {30, 30, 30, 0}, {0, 90, 0, 0}, {0, 0, 90, 0}};
    for (const auto& counts : floods) {
        const std::size_t asked = LogLinesWith("收到消息", 0).size();
        const TFlood flood(FPort, counts);
        // At the limit: the flood's own new connections find no room, or its ten requests wait.
        ASSERT_TRUE(WaitFor([&] {
            return flood.CutOff[TFlood::Idle] + flood.CutOff[TFlood::Coming] + flood.CutOff[TFlood::Waiting] >
                       10 ||
                   (counts[TFlood::Held] > 0 && LogLinesWith("收到消息", 0).size() >= asked + 10);
        }));
        for (int i = 0; i < 5; ++i) {
            TWireClient pms(FPort, "127.0.0.1");
            pms.Send(FrameMessage(ReadRequest));
            EXPECT_EQ(pms.Receive(), DoorAnswer("200", "读卡成功", IssuedCard)) << counts[0] << " " << i;
        }
        if (counts[TFlood::Held] > 0) {  // the first PMS request cut one, served after those before it
            EXPECT_FALSE(LogLinesWith("连接已关闭，为新连接让位，请求没有执行").empty());
        }
    }
    EXPECT_EQ(Encoder("show"), "guest 00100201524031514302403171200\n");
    EXPECT_EQ(FServer.Stop(), 0);
}

}  // namespace
