// The listener in this process, over loopback, with a test device: status lines, the table of interface
// kinds, the peer check, a stop that has to give up on a connection thread, and connection threads that
// serve one connection after another.

#include "host/Listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/DateTime.h"
#include "host/InterfaceKind.h"
#include "host/MessageDispatch.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/WriteLog.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/LoopbackClient.h"

namespace {

using namespace std::chrono_literals;

const std::string DoorlockStarted = "门锁接口监听服务器已经启动...";
const std::string Stopped = "接口监听服务器已经停止。";
const std::string ReadRequest = FrameMessage("<DoorRequest type=\"ReadCard\"/>");
const std::string ReadAnswer = DoorAnswer("200", "读卡成功", "42");

struct TMemo : TStatusSink {
    std::vector<std::string> Lines;
    void AppendStatusLine(const std::string& Line) override { Lines.push_back(Line); }
};

// The threads of this process.
std::size_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

class ListenerTest : public ::testing::Test {
protected:
    // Option.ini with the door-lock port and a member-card port of its own, plus these lines.
    void Start(const std::string& MoreLines = "") {
        FPort = FreePort();
        FMemberPort = FreePort();
        WriteFileBytes(FHome.Path() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FPort) +
                                                        "\r\nMemberPortNo=" + std::to_string(FMemberPort) +
                                                        "\r\n" + MoreLines);
        FProcess = std::make_unique<TProcessGuard>(FHome.Path(), false);
        InterfaceKind = 1;
        Doorlock = &FDevice;
    }
    void TearDown() override {
        FListener.reset();
        FProcess.reset();
    }
    // The listener of the kind that InterfaceKind names, as the front ends make it.
    static std::unique_ptr<TListener> MakeListener(TStatusSink& Memo) {
        return std::make_unique<TListener>(Memo, ListenerSettingsFor(*FindInterfaceKind(InterfaceKind)));
    }
    TListener& Listener() {
        if (!FListener) FListener = MakeListener(FMemo);
        return *FListener;
    }
    // Waits until the log holds the entry Text.
    bool LogShows(const std::string& Text) {
        const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto entries = LogEntries(FHome.Path());
            if (std::find(entries.begin(), entries.end(), Text) != entries.end()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits until the log's last entry is Text.
    bool LogEndsWith(const std::string& Text) {
        const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto entries = LogEntries(FHome.Path());
            if (!entries.empty() && entries.back() == Text) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    TTempDir FHome;
    std::unique_ptr<TProcessGuard> FProcess;
    TFakeDoorlock FDevice;
    TMemo FMemo;
    std::unique_ptr<TListener> FListener;
    int FPort = 0;
    int FMemberPort = 0;
};

TEST_F(ListenerTest, StatusLinesAroundServing) {
    Start();
    Listener().StartServer();
    EXPECT_EQ(FMemo.Lines, std::vector<std::string>{DoorlockStarted});
    EXPECT_EQ(Exchange(FPort, ReadRequest), ReadAnswer);
    Listener().StopServer();
    EXPECT_EQ(FMemo.Lines, (std::vector<std::string>{DoorlockStarted, Stopped}));
    EXPECT_THROW(TWireClient{FPort}, std::runtime_error);  // nobody listens any more
}

TEST_F(ListenerTest, EachKindListensOnItsOwnPort) {
    Start();
    InterfaceKind = 3;
    Listener().StartServer();
    EXPECT_EQ(FMemo.Lines, std::vector<std::string>{"会员卡接口监听服务器已经启动..."});
    EXPECT_EQ(Exchange(FMemberPort, ReadRequest), std::nullopt);  // not a member-card request: no answer
    Listener().StopServer();
}

TEST_F(ListenerTest, PortInUseIsReportedAfterTheStartLine) {
    Start();
    Listener().StartServer();
    TMemo memo;
    const std::unique_ptr<TListener> second = MakeListener(memo);
    const std::string failure =
        "无法在端口 " + std::to_string(FPort) + " 上监听: 端口已被占用（Address already in use）";
    try {
        second->StartServer();
        ADD_FAILURE() << "a second listener on one port";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), failure);
    }
    EXPECT_EQ(memo.Lines, (std::vector<std::string>{DoorlockStarted, failure}));
    EXPECT_TRUE(LogEndsWith(failure));
    second->StopServer();  // as a window does when it closes: nothing to stop, the line all the same
    EXPECT_EQ(memo.Lines, (std::vector<std::string>{DoorlockStarted, failure, Stopped}));
    EXPECT_EQ(Exchange(FPort, ReadRequest), ReadAnswer);  // the first one serves on
}

TEST_F(ListenerTest, RefusedPeersAreClosedAtOnceAndLogged) {
    Start("[Security]\r\nAllowedClients=10.0.0.0/8, 192.168.1.20\r\n");
    Listener().StartServer();
    TWireClient client(FPort);
    EXPECT_EQ(client.Receive(), std::nullopt);  // closed without a request being read
    EXPECT_TRUE(LogEndsWith("拒绝来自 127.0.0.1 的连接（不在 [Security] AllowedClients 中）"));
}

TEST_F(ListenerTest, AllowedPeersAreServed) {
    Start("[Security]\r\nAllowedClients=10.0.0.0/8,127.0.0.0/8\r\n");
    Listener().StartServer();
    EXPECT_EQ(Exchange(FPort, ReadRequest), ReadAnswer);
}

TEST_F(ListenerTest, AllowedClientsThatCannotBeReadStopTheStart) {
    Start("[Security]\r\nAllowedClients=127.0.0.1, pms.hotel.local\r\n");
    const std::string failure = "[Security] AllowedClients: “pms.hotel.local”不是 IPv4 地址或 CIDR 网段";
    try {
        Listener().StartServer();
        ADD_FAILURE() << "started with an unreadable peer list";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), failure);
    }
    EXPECT_EQ(FMemo.Lines, (std::vector<std::string>{DoorlockStarted, failure}));
}

// With a stop wait of its own: the program's 5000 ms are waited through once, end to end, by
// integration_fault_test's StopThatTheEncoderOutlivesEndsWithoutFreeingWhatItUses.
TEST_F(ListenerTest, StopGivesUpOnAThreadStuckInTheDeviceAfterTheStopWait) {
    Start();
    TListenerSettings settings = ListenerSettingsFor(*FindInterfaceKind(InterfaceKind));
    EXPECT_EQ(settings.StopWait, 5000ms);  // the program's
    settings.StopWait = 300ms;
    FListener = std::make_unique<TListener>(FMemo, settings);
    Listener().StartServer();
    FDevice.Hold();
    TWireClient stuck(FPort);
    stuck.Send(ReadRequest);
    ASSERT_TRUE(FDevice.WaitEntered(1));

    const auto before = std::chrono::steady_clock::now();
    try {
        Listener().StopServer();
        ADD_FAILURE() << "the stop did not notice the running thread";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "1 个连接线程在 300 毫秒内没有结束");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    EXPECT_EQ(FMemo.Lines, std::vector<std::string>{DoorlockStarted});
    EXPECT_THROW(TWireClient{FPort}, std::runtime_error);  // no longer accepting

    // Released, the request finishes on its own and still answers: its card may have been written.
    FDevice.Release();
    EXPECT_EQ(stuck.Receive(), ReadAnswer);
    EXPECT_TRUE(LogEndsWith("完成一次操作"));
    // The thread ends by itself; until then the log and the device it uses must stay.
    EXPECT_TRUE(TActiveWork::WaitNone(TWireClient::Patience));
}

// A peer outside the list, hammering the port: every connection is closed at once, the log says so once a
// minute with the count, not once per connection.
TEST_F(ListenerTest, RefusalsAreLoggedOnceAMinutePerAddress) {
    Start("[Security]\r\nAllowedClients=10.0.0.1\r\n");
    Listener().StartServer();
    for (int i = 0; i < 1000; ++i) {
        TWireClient client(FPort);
        ASSERT_EQ(client.Receive(), std::nullopt);
    }
    EXPECT_TRUE(LogEndsWith("拒绝来自 127.0.0.1 的连接（不在 [Security] AllowedClients 中）"));
    EXPECT_LE(LogEntries(FHome.Path()).size(), 2u);
}

TEST_F(ListenerTest, AListOfSeparatorsAloneStopsTheStart) {
    Start("[Security]\r\nAllowedClients=,\r\n");
    EXPECT_THROW(Listener().StartServer(), std::runtime_error);
    EXPECT_THROW(TWireClient{FPort}, std::runtime_error);
}

// At the connection limit a new PMS is still served: the connection idle the longest is closed to make
// room (logged once per burst), the others stay usable.
TEST_F(ListenerTest, AtTheLimitTheIdlestConnectionMakesRoom) {
    Start("MaxConnections=3\r\n");
    Listener().StartServer();
    std::vector<std::unique_ptr<TWireClient>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<TWireClient>(FPort));
    EXPECT_EQ(Exchange(FPort, ReadRequest), ReadAnswer);
    EXPECT_EQ(idle[0]->Receive(), std::nullopt);  // the oldest, closed without a word
    EXPECT_TRUE(
        LogShows("已有 3 个连接（[SysOption] MaxConnections），关闭空闲最久的连接 127.0.0.1，为新连接让位"));
    for (int i = 1; i < 3; ++i) {
        idle[i]->Send(ReadRequest);
        EXPECT_EQ(idle[i]->Receive(), ReadAnswer) << i;
    }
}

// Only when every connection is in the middle of a request is one more closed at once (never left
// hanging), logged once for the burst; when a request ends, service is back.
TEST_F(ListenerTest, WhenEveryConnectionIsBusyOneMoreIsClosedAtOnce) {
    Start("MaxConnections=3\r\n");
    Listener().StartServer();
    FDevice.Hold();
    std::vector<std::unique_ptr<TWireClient>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<TWireClient>(FPort));
        busy.back()->Send(ReadRequest);
    }
    ASSERT_TRUE(FDevice.WaitEntered(3));
    EXPECT_EQ(Exchange(FPort, ReadRequest), std::nullopt);  // closed without an answer
    EXPECT_EQ(Exchange(FPort, ReadRequest), std::nullopt);
    const std::string refused = "已有 3 个连接（[SysOption] MaxConnections），新连接被拒绝，直到有连接结束";
    EXPECT_TRUE(LogShows(refused));
    const auto logged = LogEntries(FHome.Path());
    EXPECT_EQ(std::count(logged.begin(), logged.end(), refused), 1);

    FDevice.Release();
    for (auto& client : busy) EXPECT_EQ(client->Receive(), ReadAnswer);
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    std::optional<std::string> answer;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        answer = Exchange(FPort, ReadRequest);  // the answered ones' threads may take a moment to end
        if (!answer) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(answer, ReadAnswer);
    // At least the two above; retries before the answered ones' threads ended may add to the count.
    EXPECT_TRUE(WaitFor([&] {
        const auto after = LogEntries(FHome.Path());
        return std::any_of(after.begin(), after.end(), [](const std::string& Entry) {
            return Entry.starts_with("连接数已回落，此前因连接数上限拒绝了 ");
        });
    }));
}

// A peer that never reads its answer: the write gives up after the write limit, logs why and the
// connection closes; the listener stops without waiting for it.
TEST_F(ListenerTest, AnAnswerThePeerDoesNotTakeFailsAfterTheWriteLimit) {
    Start();
    TListenerSettings settings = ListenerSettingsFor(*FindInterfaceKind(1));
    settings.WriteTimeout = 300ms;
    settings.Handler = std::make_shared<TMessageDispatch>(
        [](TStatusSink* Memo) -> std::unique_ptr<TMessageHandler> {
            struct THuge : TMessageHandler {
                using TMessageHandler::TMessageHandler;
                void HandleMessage(TConnection& Connection, const std::string&) override {
                    SendDocument(Connection, std::string(64 << 20, 'x'), true);
                    WriteLog("完成一次操作");
                }
            };
            return std::make_unique<THuge>(Memo);
        },
        true);
    TListener listener(FMemo, settings);
    listener.StartServer();
    KeepConnection = true;  // not kept all the same
    TWireClient deaf(FPort);
    deaf.Send(ReadRequest);
    const std::string failure = "发送响应失败: PMS 在 300 毫秒内没有接收应答";
    EXPECT_TRUE(LogEndsWith("应答没有送达 127.0.0.1，连接已关闭: " + failure));
    KeepConnection = false;
    const auto entries = LogEntries(FHome.Path());
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[entries.size() - 3], failure);
    EXPECT_EQ(entries[entries.size() - 2], "完成一次操作");
    EXPECT_NO_THROW(listener.StopServer());
}

// A thread whose connection has ended serves the next one, with that one's own peer, framing, request
// limit and KeepConnection: each step below waits for a connection read on the first connection's thread.
TEST_F(ListenerTest, AThreadServesTheNextConnectionWithThatOnesOwnState) {
    Start();
    TListenerSettings settings = ListenerSettingsFor(*FindInterfaceKind(InterfaceKind));
    settings.RequestTimeout = 500ms;
    FListener = std::make_unique<TListener>(FMemo, settings);
    Listener().StartServer();

    KeepConnection = true;
    TWireClient first(FPort, "127.0.0.2");
    first.Send(ReadRequest + ReadRequest);
    EXPECT_EQ(first.Receive(), ReadAnswer);
    EXPECT_EQ(first.Receive(), ReadAnswer);  // kept
    const std::thread::id thread = FDevice.Caller();
    first.Send("<DoorRequest");
    first.Close();
    EXPECT_TRUE(LogShows("127.0.0.2 在请求结束前关闭了连接（已收到 12 字节）"));

    // A connection from Source whose read ran on the first connection's thread; the others are closed.
    const auto servedByTheFirstThread = [&](const std::string& Source, bool Kept) {
        const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto client = std::make_unique<TWireClient>(FPort, Source);
            client->Send(ReadRequest);
            EXPECT_EQ(client->Receive(), ReadAnswer);
            if (!Kept) {
                EXPECT_EQ(client->Receive(), std::nullopt);  // closed after its answer
            }
            if (FDevice.Caller() == thread) return client;
            // Served by a new thread: the first one had not gone back to wait yet.
        }
        ADD_FAILURE() << "no connection from " << Source << " was served by the first connection's thread";
        return std::unique_ptr<TWireClient>();
    };
    KeepConnection = false;
    servedByTheFirstThread("127.0.0.3", false);

    KeepConnection = true;
    const std::unique_ptr<TWireClient> third = servedByTheFirstThread("127.0.0.4", true);
    ASSERT_TRUE(third);
    KeepConnection = false;
    third->Send("<Door");
    EXPECT_EQ(third->Receive(), std::nullopt);  // closed at the request limit
    EXPECT_TRUE(LogShows("来自 127.0.0.4 的请求没有在 0.5 秒内收全（已收到 5 字节），连接已关闭"));
}

// Threads that wait for a connection neither hold up a stop nor outlive it; with nothing to serve, they
// end after their time.
TEST_F(ListenerTest, WaitingThreadsEndAtAStopAndAfterTheirTime) {
    Start();
    const std::size_t before = ThreadCount();
    TListenerSettings settings = ListenerSettingsFor(*FindInterfaceKind(InterfaceKind));
    settings.StopWait = TWireClient::Patience;
    settings.ThreadLinger = std::chrono::hours(1);
    FListener = std::make_unique<TListener>(FMemo, settings);
    Listener().StartServer();
    {
        // Kept open until all four are answered, so that four threads serve them however the accepts and
        // the answers interleave (a connection closed early would hand its thread to the next one).
        KeepConnection = true;
        std::vector<std::unique_ptr<TWireClient>> clients;
        for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<TWireClient>(FPort));
        for (auto& client : clients) {
            client->Send(ReadRequest);
            EXPECT_EQ(client->Receive(), ReadAnswer);
        }
        KeepConnection = false;
    }
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before + 5; }));  // 4 waiting, and the accept thread
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(Listener().StopServer());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, settings.StopWait / 2);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before; }));

    settings.ThreadLinger = 200ms;
    TMemo memo;
    TListener listener(memo, settings);
    listener.StartServer();
    EXPECT_EQ(Exchange(FPort, ReadRequest), ReadAnswer);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before + 1; }));  // the accept thread alone
    EXPECT_EQ(Exchange(FPort, ReadRequest), ReadAnswer);                // and a new one serves
    listener.StopServer();
}

// Waiting threads are not connections: with them, the limit still makes room by closing the idlest
// connection, and connections and waiting threads together never outnumber it.
TEST_F(ListenerTest, WaitingThreadsLeaveTheConnectionLimitAsItWas) {
    Start("MaxConnections=3\r\n");
    const std::size_t before = ThreadCount();
    TListenerSettings settings = ListenerSettingsFor(*FindInterfaceKind(InterfaceKind));
    settings.ThreadLinger = std::chrono::hours(1);  // none ends for want of a connection
    FListener = std::make_unique<TListener>(FMemo, settings);
    Listener().StartServer();
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<TWireClient>> idle;
        for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<TWireClient>(FPort));
        TWireClient pms(FPort);
        pms.Send(ReadRequest);
        EXPECT_EQ(pms.Receive(), ReadAnswer) << round;
        EXPECT_EQ(idle[0]->Receive(), std::nullopt) << round;  // the oldest, closed without a word
        for (int i = 1; i < 3; ++i) {
            idle[i]->Send(ReadRequest);
            EXPECT_EQ(idle[i]->Receive(), ReadAnswer) << round << " " << i;
        }
        // Each closed after its answer, so that the next round starts with no connection open.
        for (auto* client : {&pms, idle[1].get(), idle[2].get()}) EXPECT_EQ(client->Receive(), std::nullopt);
        EXPECT_LE(ThreadCount(), before + 1 + 4) << round;  // at most one more while the evicted one ends
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= before + 1 + 3; })) << round;
    }
    EXPECT_TRUE(
        LogShows("已有 3 个连接（[SysOption] MaxConnections），关闭空闲最久的连接 127.0.0.1，为新连接让位"));
}

}  // namespace
