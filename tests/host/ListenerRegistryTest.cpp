// Listeners of two protocols in one process over loopback: one connection limit for both, room made at
// the expense of the address that holds the most connections (a request waiting for the device's turn
// included, never one whose device call has started), and a protocol whose server speaks on its own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/ConnectionRegistry.h"
#include "host/InterfaceKind.h"
#include "host/Listener.h"
#include "host/ProcessState.h"
#include "host/RequestHandler.h"
#include "tests/app/TestHome.h"
#include "tests/base/TempDir.h"
#include "tests/doorlock/FakeDoorlock.h"
#include "tests/host/TodaysLog.h"
#include "tests/integration/LoopbackClient.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string ReadRequest = FrameMessage("<DoorRequest type=\"ReadCard\"/>");
const std::string ReadAnswer = DoorAnswer("200", "读卡成功", "42");

struct TMemo : TStatusSink {
    std::vector<std::string> Lines;
    void AppendStatusLine(const std::string& Line) override { Lines.push_back(Line); }
};

// Records between STX and ETX, as the lock systems' protocol frames them; bytes outside a record are
// dropped.
class TRecordFramer final : public TFramer {
public:
    void Append(std::string_view Bytes) override { FBuffer.append(Bytes); }
    TResult Next(std::string& Message) override {
        const std::size_t start = FBuffer.find('\x02');
        if (start == std::string::npos) {
            FBuffer.clear();
            return TResult::NeedMore;
        }
        FBuffer.erase(0, start);
        const std::size_t end = FBuffer.find('\x03');
        if (end == std::string::npos)
            return FBuffer.size() > MaxLength() + 1 ? TResult::TooLong : TResult::NeedMore;
        Message.assign(FBuffer, 1, end - 1);
        FBuffer.erase(0, end + 1);
        return TResult::Ready;
    }
    std::size_t Pending() const override { return FBuffer.size(); }
    std::size_t MaxLength() const override { return 1024; }
    std::string Frame(std::string_view Message) const override {
        return "\x02" + std::string(Message) + "\x03";
    }

private:
    std::string FBuffer;
};

// A link that stays open: "LS|" as it opens, "KA|" and the record for each record, and "LA|" whenever
// nothing has gone either way for AliveEvery.
class TRecordHandler final : public TRequestHandler {
public:
    explicit TRecordHandler(TClock::duration AliveEvery = std::chrono::hours(1)) : FAliveEvery(AliveEvery) {}

    std::unique_ptr<TProtocolSession> Open(TServedConnection& Connection, TStatusSink&) override {
        struct TSession : TProtocolSession {
            TSession(TServedConnection& Connection, TClock::duration AliveEvery)
                : Connection(Connection), AliveEvery(AliveEvery) {
                Send("LS|");
            }
            bool Message(const std::string& Record) override {
                Send("KA|" + Record);
                return true;
            }
            TClock::time_point WakeAt() const override { return Last + AliveEvery; }
            bool Wake() override {
                Send("LA|");
                return true;
            }
            void Send(const std::string& Record) {
                Connection.Write(TRecordFramer().Frame(Record));
                Last = TClock::now();
            }
            TServedConnection& Connection;
            const TClock::duration AliveEvery;
            TClock::time_point Last;
        };
        return std::make_unique<TSession>(Connection, FAliveEvery);
    }

private:
    const TClock::duration FAliveEvery;
};

// A lock system's side of a record link, from a loopback address of its own.
class TRecordClient {
public:
    TRecordClient(int Port, const std::string& Source) {
        sockaddr_in local{}, remote{};
        local.sin_family = remote.sin_family = AF_INET;
        ::inet_pton(AF_INET, Source.c_str(), &local.sin_addr);
        remote.sin_port = htons(static_cast<std::uint16_t>(Port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(FSocket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            throw std::runtime_error("cannot connect from " + Source);
    }
    ~TRecordClient() { ::close(FSocket); }
    TRecordClient(const TRecordClient&) = delete;
    TRecordClient& operator=(const TRecordClient&) = delete;

    void Send(const std::string& Bytes) {
        if (::send(FSocket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Bytes.size()))
            throw std::runtime_error("send");
    }
    // The next record, or nothing once the server has closed the link.
    std::optional<std::string> Receive() {
        const auto deadline = TClock::now() + TWireClient::Patience;
        for (;;) {
            std::string record;
            if (FFramer.Next(record) == TFramer::TResult::Ready) return record;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            pollfd readable{FSocket, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0)
                throw std::runtime_error("neither a record nor the end came in time");
            char buffer[1024];
            const ssize_t received = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (received <= 0) return std::nullopt;
            FFramer.Append(std::string_view(buffer, static_cast<std::size_t>(received)));
        }
    }

private:
    int FSocket = -1;
    TRecordFramer FFramer;
};

int PortOf(const TListener& Listener) {
    const std::string address = Listener.Address();
    return std::stoi(address.substr(address.rfind(':') + 1));
}

class ListenerRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(FHome.Path() / "Option.ini", "[SysOption]\r\n");
        FProcess = std::make_unique<TProcessGuard>(FHome.Path(), false);
        InterfaceKind = 1;
        Doorlock = &FDevice;
    }
    void TearDown() override {
        FDevice.Release();
        FListeners.clear();
        FProcess.reset();
    }

    // A listener on a port of the system's choice, sharing FRegistry; started.
    TListener& Start(TListenerSettings Settings) {
        Settings.Port = 0;
        FListeners.push_back(std::make_unique<TListener>(FMemo, std::move(Settings), FRegistry));
        FListeners.back()->StartServer();
        return *FListeners.back();
    }
    static TListenerSettings DoorlockSettings() { return ListenerSettingsFor(*FindInterfaceKind(1)); }
    static TListenerSettings RecordSettings(TClock::duration AliveEvery = std::chrono::hours(1)) {
        TListenerSettings settings;
        settings.StartLine = "记录接口监听服务器已经启动...";
        settings.MakeFramer = [] { return std::make_unique<TRecordFramer>(); };
        settings.Handler = std::make_shared<TRecordHandler>(AliveEvery);
        settings.RequestTimeout = std::chrono::hours(1);
        return settings;
    }
    bool LogShows(const std::string& Text) {
        return WaitFor([&] {
            const auto entries = LogEntries(FHome.Path());
            return std::find(entries.begin(), entries.end(), Text) != entries.end();
        });
    }

    TTempDir FHome;
    std::unique_ptr<TProcessGuard> FProcess;
    TFakeDoorlock FDevice{true};
    TMemo FMemo;
    std::shared_ptr<TConnectionRegistry> FRegistry =
        std::make_shared<TConnectionRegistry>(TConnectionRegistry::TLimits{3, 10s});
    std::vector<std::unique_ptr<TListener>> FListeners;
};

// The XML listener and a record listener, each with its framer and its own request limit, hold three
// connections between them: a fourth on either takes its room from the address with the most, on
// whichever listener that one is.
TEST_F(ListenerRegistryTest, TwoListenersOfTwoFramersShareOneConnectionLimit) {
    TListenerSettings doorlock = DoorlockSettings();
    doorlock.RequestTimeout = 200ms;
    TListener& xml = Start(doorlock);
    TListener& records = Start(RecordSettings());
    const int xmlPort = PortOf(xml), recordPort = PortOf(records);
    ASSERT_NE(xmlPort, recordPort);

    TRecordClient link(recordPort, "127.0.0.3");
    EXPECT_EQ(link.Receive(), "LS|");
    TWireClient older(xmlPort, "127.0.0.2"), newer(xmlPort, "127.0.0.2");
    ASSERT_TRUE(WaitFor([&] { return FRegistry->Census().Idle == 3; }));  // each listener accepts on its own

    // The fourth: the older one of 127.0.0.2 makes room, although the link has been idle longer.
    TRecordClient second(recordPort, "127.0.0.4");
    EXPECT_EQ(second.Receive(), "LS|");
    EXPECT_EQ(older.Receive(), std::nullopt);
    EXPECT_TRUE(
        LogShows("已有 3 个连接（[SysOption] MaxConnections），关闭空闲最久的连接 127.0.0.2，为新连接让位"));
    link.Send("\x02KR|RN101|\x03");
    EXPECT_EQ(link.Receive(), "KA|KR|RN101|");

    // Three addresses with one each: the connection idle the longest makes room for a PMS.
    TWireClient pms(xmlPort, "127.0.0.1");
    pms.Send(ReadRequest);
    EXPECT_EQ(pms.Receive(), ReadAnswer);
    EXPECT_EQ(newer.Receive(), std::nullopt);
    EXPECT_EQ(pms.Receive(), std::nullopt);  // closed after its answer

    // Each listener's own request limit: a record begun before a request of the XML listener outlives
    // that one's 200 ms.
    link.Send("\x02KR|");
    TWireClient slow(xmlPort, "127.0.0.5");
    slow.Send("<DoorRequest");
    EXPECT_EQ(slow.Receive(), std::nullopt);
    EXPECT_TRUE(LogShows("来自 127.0.0.5 的请求没有在 0.2 秒内收全（已收到 12 字节），连接已关闭"));
    link.Send("RN102|\x03");
    EXPECT_EQ(link.Receive(), "KA|KR|RN102|");

    // The XML listener's stop leaves the record links alone.
    xml.StopServer();
    second.Send("\x02KD|RN101|\x03");
    EXPECT_EQ(second.Receive(), "KA|KD|RN101|");
    records.StopServer();
    EXPECT_EQ(link.Receive(), std::nullopt);
    EXPECT_EQ(second.Receive(), std::nullopt);
    EXPECT_EQ(FMemo.Lines,
              (std::vector<std::string>{"门锁接口监听服务器已经启动...", "记录接口监听服务器已经启动...",
                                        "接口监听服务器已经停止。", "接口监听服务器已经停止。"}));
}

// A protocol whose server speaks first and then on its own while the peer is silent.
TEST_F(ListenerRegistryTest, ASessionSpeaksFirstAndOnItsOwnWhileThePeerIsSilent) {
    TListener& records = Start(RecordSettings(50ms));
    TRecordClient link(PortOf(records), "127.0.0.3");
    EXPECT_EQ(link.Receive(), "LS|");
    EXPECT_EQ(link.Receive(), "LA|");
    EXPECT_EQ(link.Receive(), "LA|");
    link.Send("\x02KZ|\x03");
    EXPECT_EQ(link.Receive(), "KA|KZ|");
}

// At the limit, the address with the most connections gives up one whose request waits for the
// device's turn: that request is never executed, and its peer gets no answer. A request whose device call
// has started is never cut: when nothing else can make room, another address's idle connection does.
TEST_F(ListenerRegistryTest, AWaitingRequestMakesRoomAndAStartedOneIsAnswered) {
    TListener& xml = Start(DoorlockSettings());
    const int port = PortOf(xml);
    TWireClient idle(port, "127.0.0.3");
    FDevice.Hold();
    TWireClient started(port, "127.0.0.2"), waiting(port, "127.0.0.2");
    started.Send(ReadRequest);
    ASSERT_TRUE(FDevice.WaitEntered(1));
    waiting.Send(ReadRequest);
    ASSERT_TRUE(WaitFor([&] { return FRegistry->Census().Waiting == 1; }));

    TWireClient pms(port, "127.0.0.1");
    pms.Send(ReadRequest);
    EXPECT_EQ(waiting.Receive(), std::nullopt);
    EXPECT_TRUE(
        LogShows("已有 3 个连接（[SysOption] MaxConnections），关闭 127.0.0.2 的一个等待设备的请求的连接"
                 "（请求没有执行），为新连接让位"));
    EXPECT_TRUE(LogShows("连接已关闭，为新连接让位，请求没有执行"));

    // 127.0.0.2 holds only the started call now, and 127.0.0.1's request waits: the idle one goes.
    ASSERT_TRUE(WaitFor([&] { return FRegistry->Census().Waiting == 1; }));
    TWireClient another(port, "127.0.0.4");
    EXPECT_EQ(idle.Receive(), std::nullopt);

    FDevice.Release();
    EXPECT_EQ(started.Receive(), ReadAnswer);
    EXPECT_EQ(pms.Receive(), ReadAnswer);
    another.Send(ReadRequest);
    EXPECT_EQ(another.Receive(), ReadAnswer);
    EXPECT_EQ(FDevice.Entered(), 3);  // the cut request never reached the device
}

}  // namespace
