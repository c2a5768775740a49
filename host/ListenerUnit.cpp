#include "host/ListenerUnit.h"

#include <poll.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/Globals.h"
#include "host/IniFile.h"
#include "host/MessageFramer.h"
#include "host/PeerFilter.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"
#include "host/TextCodec.h"

namespace {

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

constexpr int ListenBacklog = 15;
constexpr auto StopTimeout = std::chrono::milliseconds(5000);
constexpr auto RefusalWindow = std::chrono::minutes(1);

class TSocketConnection;

// The open connections with their threads. Shared by the listener and every connection thread, so a
// thread that outlives a stop still finds it.
struct TRegistry {
    std::mutex Mutex;
    std::condition_variable AllClosed;
    std::list<std::shared_ptr<TSocketConnection>> Connections;
    std::size_t OpenCount = 0;
    bool Stopping = false;

    // Joins the threads of closed connections and forgets them. Caller holds Mutex.
    void Reap();
};

// One accepted connection. Its thread alone reads, writes and closes the socket; the stopping thread only
// shuts an idle one down, under the registry's lock.
class TSocketConnection : public TConnection, public TRequestContext {
public:
    TSocketConnection(std::shared_ptr<asio::io_context> Io, tcp::socket Socket,
                      std::shared_ptr<TRegistry> Registry, std::chrono::milliseconds WriteTimeout)
        : FIo(std::move(Io)),
          FSocket(std::move(Socket)),
          FFd(FSocket.native_handle()),
          FRegistry(std::move(Registry)),
          FWriteTimeout(WriteTimeout) {}

    // All bytes, or an error: the peer must take them within the write limit.
    void Write(std::string_view Bytes) override {
        // Decided before the PMS can see the answer, so nothing it does afterwards on another
        // connection changes what happens to this one.
        KeepConnectionAtResponse = KeepConnection.load();
        const int fd = FFd;
        const auto deadline = TClock::now() + FWriteTimeout;
        while (!Bytes.empty()) {
            const ssize_t sent = ::send(fd, Bytes.data(), Bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                Bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                throw std::runtime_error(std::string("发送响应失败: ") + std::strerror(errno));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            pollfd writable{fd, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) == 0)
                throw std::runtime_error("发送响应失败: PMS 在 " + std::to_string(FWriteTimeout.count()) +
                                         " 毫秒内没有接收应答");
        }
    }

    bool PeerGone() const override {
        char byte;
        const ssize_t peeked = ::recv(FFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    bool Stopping() const override {
        std::lock_guard lock(FRegistry->Mutex);
        return FRegistry->Stopping;
    }

    // Blocks, without a time limit, until the next NUL-framed request has come. Throws when the peer
    // closes or the connection fails first, or when the request is too long.
    std::string ReadRequest() {
        std::string request;
        for (;;) {
            switch (FFramer.Next(request)) {
                case TMessageFramer::TResult::Ready:
                    return request;
                case TMessageFramer::TResult::TooLong:
                    throw std::runtime_error("More than " + std::to_string(MaxRequestLength) +
                                             " bytes came without the end of a request");
                case TMessageFramer::TResult::NeedMore:
                    break;
            }
            char buffer[4096];
            asio::error_code ec;
            const std::size_t received = FSocket.read_some(asio::buffer(buffer), ec);
            if (ec)
                throw std::runtime_error("The connection ended before the end of a request: " + ec.message());
            FFramer.Append(std::string_view(buffer, received));
        }
    }

    // From the stopping thread, while this one may read: the system call alone, none of asio's state.
    void Shutdown() { ::shutdown(FFd, SHUT_RDWR); }
    void Close() {
        asio::error_code ignored;
        FSocket.close(ignored);
    }

    std::thread Thread;
    bool Closed = false;                           // guarded by the registry's lock
    bool Handling = false;                         // guarded by the registry's lock: a request is under way
    std::optional<bool> KeepConnectionAtResponse;  // the connection thread's own

private:
    std::shared_ptr<asio::io_context> FIo;  // the socket's context outlives the listener
    tcp::socket FSocket;
    const int FFd;  // the socket's, for the calls that asio does not offer
    std::shared_ptr<TRegistry> FRegistry;
    std::chrono::milliseconds FWriteTimeout;
    TMessageFramer FFramer;
};

void TRegistry::Reap() {
    Connections.remove_if([](const std::shared_ptr<TSocketConnection>& Connection) {
        if (!Connection->Closed) return false;
        Connection->Thread.join();
        return true;
    });
}

// Dispatch of one request: a fresh handler of the kind, the request read and decoded, handled, the
// handler freed. True when the connection stays open: a kind that keeps connections, KeepConnection on as
// its answer went out (after the handler, when there was no answer), and the listener not stopping.
// Errors pass to the caller, which ends the connection.
bool TCPServerExecute(TSocketConnection& Connection, TRegistry& Registry, const TListenerSettings& Settings,
                      TStatusSink* Memo) {
    Connection.KeepConnectionAtResponse.reset();
    std::unique_ptr<TMessageHandler> handler = Settings.CreateHandler(Memo);
    const std::string request = Connection.ReadRequest();
    {
        std::lock_guard lock(Registry.Mutex);
        Connection.Handling = true;
    }
    {
        TRequestScope scope(Connection);
        handler->HandleMessage(Connection, Utf8OrEmpty(request));
    }
    handler.reset();
    std::lock_guard lock(Registry.Mutex);
    Connection.Handling = false;
    return Settings.KeepsConnections && Connection.KeepConnectionAtResponse.value_or(KeepConnection) &&
           !Registry.Stopping;
}

void ServeConnection(TSocketConnection& Connection, TRegistry& Registry, const TListenerSettings& Settings,
                     TStatusSink* Memo) {
    TActiveWork work;
    try {
        while (TCPServerExecute(Connection, Registry, Settings, Memo)) {
        }
    } catch (const ERequestAbandoned& e) {
        WriteLog(e.what());
    } catch (...) {  // ends this connection only; the handler has logged what it must
    }
    std::lock_guard lock(Registry.Mutex);
    Connection.Close();
    Connection.Closed = true;
    if (--Registry.OpenCount == 0) Registry.AllClosed.notify_all();
}

// Refused peers are logged once a minute per address, with how often they came meanwhile.
class TRefusals {
public:
    void Refused(const std::string& Address) {
        const auto now = TClock::now();
        TWindow& window = FWindows[Address];
        if (window.Logged && now - window.Start < RefusalWindow) {
            ++window.Count;
            return;
        }
        std::string line = "拒绝来自 " + Address + " 的连接（不在 [Security] AllowedClients 中）";
        if (window.Count > 0) line += "，此前一分钟内另有 " + std::to_string(window.Count) + " 次";
        WriteLog(line);
        window = {now, 0, true};
        if (FWindows.size() > 4096)
            std::erase_if(FWindows,
                          [&](const auto& Entry) { return now - Entry.second.Start >= RefusalWindow; });
    }

private:
    struct TWindow {
        TClock::time_point Start{};
        std::size_t Count = 0;  // refusals not yet logged
        bool Logged = false;
    };
    std::map<std::string, TWindow> FWindows;
};

}  // namespace

TListenerSettings ListenerSettingsFor(const TInterfaceKind& Kind) {
    TListenerSettings settings;
    settings.Port = SysOption->*Kind.PortNo;
    settings.StartLine = Kind.StartLine;
    settings.CreateHandler = Kind.CreateHandler;
    settings.KeepsConnections = Kind.KeepsConnections;
    settings.MaxConnections = static_cast<std::size_t>(SysOption->MaxConnections);
    settings.AllowedClients = TIniFile(SysOption->FileName).ReadString("Security", "AllowedClients", "");
    return settings;
}

struct TListener::TImpl : std::enable_shared_from_this<TImpl> {
    TImpl(TStatusSink& Memo, TListenerSettings Settings) : Memo(Memo), Settings(std::move(Settings)) {}

    TStatusSink& Memo;  // kept by the handlers, never written by them
    const TListenerSettings Settings;
    std::shared_ptr<asio::io_context> Io = std::make_shared<asio::io_context>();
    tcp::acceptor Acceptor{*Io};
    asio::steady_timer RetryTimer{*Io};
    std::thread AcceptThread;
    TPeerFilter Peers;
    std::shared_ptr<TRegistry> Registry = std::make_shared<TRegistry>();
    TRefusals Refusals;               // the accept thread's own
    std::size_t RefusedForLimit = 0;  // the accept thread's own: connections turned away in this burst
    bool Running = false;

    void Start() {
        try {
            Peers = TPeerFilter(Settings.AllowedClients);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(std::string("[Security] AllowedClients: ") + e.what());
        }
        if (Settings.Port < 1 || Settings.Port > 65535)
            throw std::runtime_error("监听端口 " + std::to_string(Settings.Port) + " 无效");
        asio::error_code ec;
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(Settings.Port));
        Acceptor.open(endpoint.protocol(), ec);
        if (!ec) Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) Acceptor.bind(endpoint, ec);
        if (!ec) Acceptor.listen(ListenBacklog, ec);
        if (ec) {
            asio::error_code ignored;
            Acceptor.close(ignored);
            throw std::runtime_error("无法在端口 " + std::to_string(Settings.Port) +
                                     " 上监听: " + ec.message());
        }
        Accept();
        AcceptThread = std::thread([this] { Io->run(); });
        Running = true;
    }

    // Runs on the accept thread.
    void Accept() {
        Acceptor.async_accept([this](const asio::error_code& ec, tcp::socket Socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {  // out of descriptors and the like: try again shortly instead of spinning
                RetryTimer.expires_after(std::chrono::milliseconds(100));
                RetryTimer.async_wait([this](const asio::error_code& timerError) {
                    if (!timerError) Accept();
                });
                return;
            }
            Serve(std::move(Socket));
            Accept();
        });
    }

    // Runs on the accept thread. A connection that is not served is closed at once, so that no PMS is
    // left hanging.
    void Serve(tcp::socket Socket) {
        asio::error_code ec;
        const tcp::endpoint peer = Socket.remote_endpoint(ec);
        if (ec) return;  // already gone
        if (!Peers.Allows(peer.address().to_v4().to_uint())) {
            Refusals.Refused(peer.address().to_string());
            return;
        }
        std::unique_lock lock(Registry->Mutex);
        Registry->Reap();
        if (Registry->OpenCount >= Settings.MaxConnections) {
            if (RefusedForLimit++ == 0) {
                lock.unlock();
                WriteLog("已有 " + std::to_string(Settings.MaxConnections) +
                         " 个连接（[SysOption] MaxConnections），新连接被拒绝，直到有连接结束");
            }
            return;
        }
        auto connection =
            std::make_shared<TSocketConnection>(Io, std::move(Socket), Registry, Settings.WriteTimeout);
        try {
            // The thread keeps what it uses alive, should it outlive the listener.
            connection->Thread = std::thread([self = shared_from_this(), connection] {
                ServeConnection(*connection, *self->Registry, self->Settings, &self->Memo);
            });
        } catch (const std::exception& e) {  // no thread to be had: this connection is dropped
            lock.unlock();
            WriteLog(e.what());
            return;
        }
        Registry->Connections.push_back(connection);
        ++Registry->OpenCount;
        lock.unlock();
        if (const std::size_t refused = std::exchange(RefusedForLimit, 0); refused > 0)
            WriteLog("连接数已回落，此前因连接数上限拒绝了 " + std::to_string(refused) + " 个连接");
    }

    // Stops accepting, shuts idle connections down and lets the others finish; waits for their threads.
    // Threads still running after the timeout are left to finish on their own.
    void Stop() {
        Running = false;
        Io->stop();
        AcceptThread.join();
        asio::error_code ignored;
        Acceptor.close(ignored);

        std::unique_lock lock(Registry->Mutex);
        Registry->Stopping = true;
        for (auto& connection : Registry->Connections) {
            if (!connection->Closed && !connection->Handling) connection->Shutdown();
        }
        Registry->AllClosed.wait_for(lock, StopTimeout, [this] { return Registry->OpenCount == 0; });
        Registry->Reap();
        const std::size_t running = Registry->Connections.size();
        for (auto& connection : Registry->Connections) connection->Thread.detach();
        Registry->Connections.clear();
        if (running > 0)
            throw std::runtime_error(std::to_string(running) + " 个连接线程在 " +
                                     std::to_string(StopTimeout.count()) + " 毫秒内没有结束");
    }
};

TListener::TListener(TStatusSink& Memo, TListenerSettings Settings)
    : FImpl(std::make_shared<TImpl>(Memo, std::move(Settings))) {}

TListener::~TListener() {
    if (!FImpl->Running) return;
    try {
        FImpl->Stop();
    } catch (const std::exception&) {  // a destructor does not throw; StopServer reports this
    }
}

void TListener::StartServer() {
    FImpl->Memo.AppendStatusLine(FImpl->Settings.StartLine);
    FImpl->Start();
}

void TListener::StopServer() {
    if (FImpl->Running) FImpl->Stop();
    FImpl->Memo.AppendStatusLine("接口监听服务器已经停止。");
}

std::string TListener::Address() const {
    return "0.0.0.0:" + std::to_string(FImpl->Settings.Port);
}
