#include "host/Connector.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/DateTime.h"
#include "base/RateLimitedLine.h"
#include "base/ThreadRules.h"
#include "host/RequestContext.h"
#include "host/SocketConnection.h"
#include "host/WriteLog.h"

using asio::ip::tcp;

namespace {

using TClock = std::chrono::steady_clock;

// How often a connect under way looks whether the connector stops.
constexpr auto CancelCheck = std::chrono::milliseconds(50);

// The connection's sessions keep the memo they are given and never write it.
class TNoMemo final : public TStatusSink {
public:
    void AppendStatusLine(const std::string&) override {}
};

// A session that says when it has gone: the connection ends right after it.
class TEndingSession final : public TProtocolSession {
public:
    TEndingSession(std::unique_ptr<TProtocolSession> Inner, std::function<void()> Ended)
        : FInner(std::move(Inner)), FEnded(std::move(Ended)) {}
    ~TEndingSession() override {
        FInner.reset();
        FEnded();
    }
    TEndingSession(const TEndingSession&) = delete;
    TEndingSession& operator=(const TEndingSession&) = delete;

    bool Message(const std::string& Message) override { return FInner->Message(Message); }
    TClock::time_point WakeAt() const override { return FInner->WakeAt(); }
    bool Wake() override { return FInner->Wake(); }

private:
    std::unique_ptr<TProtocolSession> FInner;
    std::function<void()> FEnded;
};

// The handler's sessions, each saying when it has gone.
class TEndingHandler final : public TRequestHandler {
public:
    TEndingHandler(std::shared_ptr<TRequestHandler> Inner, std::function<void()> Ended)
        : FInner(std::move(Inner)), FEnded(std::move(Ended)) {}

    std::unique_ptr<TProtocolSession> Open(TServedConnection& Connection, TStatusSink& Memo) override {
        std::unique_ptr<TProtocolSession> session;
        try {
            session = FInner->Open(Connection, Memo);
        } catch (...) {
            FEnded();
            throw;
        }
        if (!session) {
            FEnded();
            return nullptr;
        }
        return std::make_unique<TEndingSession>(std::move(session), FEnded);
    }

private:
    const std::shared_ptr<TRequestHandler> FInner;
    const std::function<void()> FEnded;
};

std::string AddressText(const std::string& Host, std::uint16_t Port) {
    const bool ipv6 = Host.find(':') != std::string::npos;
    return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

}  // namespace

struct TConnector::TShared : std::enable_shared_from_this<TShared> {
    TShared(TConnectorSettings Settings, std::shared_ptr<TConnectionRegistry> Registry)
        : Settings(std::move(Settings)),
          Registry(Registry ? std::move(Registry)
                            : SharedConnectionRegistry({this->Settings.Connection.MaxConnections,
                                                        this->Settings.Connection.ThreadLinger})),
          Address(AddressText(this->Settings.Host, this->Settings.Port)) {}

    const TConnectorSettings Settings;
    const std::shared_ptr<TConnectionRegistry> Registry;
    const std::string Address;
    TNoMemo Memo;
    std::shared_ptr<TListenerTerms> Terms;  // made by Start, before the thread
    TRateLimitedLine Lines;                 // a peer that comes and goes is told once a minute
    std::atomic<bool> Cancelled{false};

    mutable TMutex Mutex;
    TCondition Changed;
    bool Stopping GUARDED_BY(Mutex) = false;
    bool Running GUARDED_BY(Mutex) = false;  // the connecting thread
    bool Serving GUARDED_BY(Mutex) = false;  // a connection whose session has not gone
    std::string Trouble GUARDED_BY(Mutex);

    void Ended() {
        {
            const TLock lock(Mutex);
            Serving = false;
        }
        Changed.notify_all();
    }

    // The connected socket, or false with the reason.
    bool Connect(asio::io_context& Io, tcp::socket& Socket, std::string& Why) const {
        asio::error_code error;
        tcp::resolver resolver(Io);
        const tcp::resolver::results_type endpoints = resolver.resolve(
            Settings.Host, std::to_string(Settings.Port), tcp::resolver::numeric_service, error);
        if (error) {
            Why = "无法解析地址（" + error.message() + "）";
            return false;
        }
        std::optional<asio::error_code> result;
        asio::async_connect(
            Socket, endpoints,
            [&result](const asio::error_code& Error, const tcp::endpoint&) { result = Error; });
        const TClock::time_point deadline = TClock::now() + Settings.ConnectTimeout;
        while (!result && !Cancelled && TClock::now() < deadline)
            Io.run_one_until(std::min(deadline, TClock::now() + CancelCheck));
        if (!result) {
            Socket.close(error);
            Io.restart();
            Io.run();  // the ended connect's handler, at once
            Why = "没有在 " + SecondsText(Settings.ConnectTimeout) + " 秒内接受连接";
            return false;
        }
        if (*result) {
            Why = result->message();
            return false;
        }
        return true;
    }

    void Log(std::string_view Key, std::string Line) {
        const std::optional<std::string> line = Lines.Note(Key, std::move(Line));
        if (!line) return;
        WriteLog(*line);
        if (Settings.Console) Settings.Console(*line);
    }

    // The connecting thread: connects, waits for the connection to end, pauses, connects again.
    void Run() {
        const TActiveWork work;
        std::chrono::milliseconds pause = Settings.FirstRetry;
        for (;;) {
            {
                const TLock lock(Mutex);
                if (Stopping) break;
            }
            const TClock::time_point began = TClock::now();
            std::string why;
            const auto io = std::make_shared<asio::io_context>();
            tcp::socket socket(*io);
            if (Connect(*io, socket, why)) {
                asio::error_code error;
                const std::string peer = socket.remote_endpoint(error).address().to_string();
                {
                    const TLock lock(Mutex);
                    Serving = true;
                    Trouble.clear();
                }
                Changed.notify_all();
                if (Registry->Admit(
                        std::make_shared<TSocketConnection>(io, std::move(socket), peer, Terms, Registry))) {
                    Log("已连接", "已连接 " + Settings.Name + " " + Address);
                    const TLock lock(Mutex);
                    Changed.wait(Mutex, [this]() REQUIRES(Mutex) { return !Serving; });
                    why = "连接已断开";
                } else {
                    const TLock lock(Mutex);
                    Serving = false;
                    why = "连接没有开始（连接数已满或没有线程）";
                }
                if (TClock::now() - began >= Settings.LastRetry) pause = Settings.FirstRetry;
            }
            const TLock lock(Mutex);
            if (Stopping) break;
            Trouble = why + "，" + SecondsText(pause) + " 秒后重试";
            {
                const TUnlock unlocked(Mutex);
                Log(why, "与 " + Settings.Name + " " + Address + " 的连接: " + why + "，" +
                             SecondsText(pause) + " 秒后重试");
            }
            Changed.wait_for(Mutex, pause, [this]() REQUIRES(Mutex) { return Stopping; });
            pause = std::min(pause * 2, Settings.LastRetry);
        }
        {
            const TLock lock(Mutex);
            Running = false;
        }
        Changed.notify_all();
    }
};

TConnector::TConnector(TConnectorSettings Settings, std::shared_ptr<TConnectionRegistry> Registry)
    : FShared(std::make_shared<TShared>(std::move(Settings), std::move(Registry))) {
    AssertMainThread();
}

TConnector::~TConnector() {
    AssertMainThread();
    try {
        Stop();
    } catch (const std::exception&) {  // a destructor does not throw; Stop reports this
    }
}

void TConnector::Start() {
    AssertMainThread();
    TShared& shared = *FShared;
    {
        const TLock lock(shared.Mutex);
        if (shared.Running) return;
        shared.Running = true;
        shared.Stopping = false;
    }
    shared.Cancelled = false;
    TListenerSettings connection = shared.Settings.Connection;
    const std::weak_ptr<TShared> weak = FShared;
    connection.Handler = std::make_shared<TEndingHandler>(connection.Handler, [weak] {
        if (const std::shared_ptr<TShared> self = weak.lock()) self->Ended();
    });
    shared.Terms = std::make_shared<TListenerTerms>(std::move(connection), shared.Memo);
    shared.Registry->ListenerStarted();
    try {
        std::thread([self = FShared] { self->Run(); }).detach();
    } catch (...) {
        shared.Registry->StopListener(*shared.Terms, std::chrono::milliseconds(0));
        const TLock lock(shared.Mutex);
        shared.Running = false;
        throw;
    }
}

void TConnector::Stop() {
    AssertMainThread();
    TShared& shared = *FShared;
    {
        const TLock lock(shared.Mutex);
        if (!shared.Running || shared.Stopping) return;
        shared.Stopping = true;
    }
    shared.Cancelled = true;
    shared.Changed.notify_all();
    shared.Terms->Stopping = true;
    const std::chrono::milliseconds wait = shared.Settings.Connection.StopWait;
    const std::size_t open = shared.Registry->StopListener(*shared.Terms, wait);
    bool ended = false;
    {
        const TLock lock(shared.Mutex);
        ended = shared.Changed.wait_for(shared.Mutex, wait,
                                        [&shared]() REQUIRES(shared.Mutex) { return !shared.Running; });
    }
    if (open > 0 || !ended)
        throw std::runtime_error("与 " + shared.Settings.Name + " " + shared.Address + " 的连接在 " +
                                 std::to_string(wait.count()) + " 毫秒内没有结束");
}

std::string TConnector::Address() const {
    return FShared->Address;
}

TConnector::TState TConnector::State() const {
    const TLock lock(FShared->Mutex);
    return {FShared->Serving, FShared->Trouble};
}
