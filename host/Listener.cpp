#include "host/Listener.h"

#include <asio/detail/socket_ops.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/DateTime.h"
#include "base/RateLimitedLine.h"
#include "base/TextCodec.h"
#include "base/ThreadRules.h"
#include "host/PeerFilter.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"
#include "wire/MessageFramer.h"

namespace {

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

constexpr int ListenBacklog = 15;

class TSocketConnection;

// A line about something peers may repeat at will (a request cut off, a connection closed to make room):
// once a minute, with how often it came meanwhile.
using TBurstLog = TRateLimitedLine;

void LogBurst(TBurstLog& Burst, const std::string& Line) {
    if (auto line = Burst.Note("", Line)) WriteLog(*line);
}

// Request bytes for the log: well-formed UTF-8 as it is, every other byte as \xNN.
std::string EscapedBytes(std::string_view Bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < Bytes.size();) {
        const auto lead = static_cast<unsigned char>(Bytes[i]);
        const std::size_t n = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        bool whole = n > 0 && i + n <= Bytes.size();
        for (std::size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<unsigned char>(Bytes[i + k]) & 0xC0) == 0x80;
        if (whole) {
            out.append(Bytes.substr(i, n));
            i += n;
        } else {
            out += "\\x";
            out += hex[lead >> 4];
            out += hex[lead & 0xF];
            ++i;
        }
    }
    return out;
}

// Why a connection ended while it waited for a request.
enum class TReadEnd {
    Closed,           // the peer closed between requests: nothing was asked
    ClosedInRequest,  // the peer closed with part of a request sent
    TooLong,
    TimedOut,  // a begun request did not arrive whole in time
    Failed,    // the connection failed
};

class EReadEnded : public std::runtime_error {
public:
    EReadEnded(TReadEnd End, const std::string& What) : std::runtime_error(What), End(End) {}
    const TReadEnd End;
};

// A connection thread, started by the accept thread, which joins it once it has ended. The thread holds
// it too, so that a thread left running after a stop still has it.
struct TConnectionThread {
    std::thread Thread;
    bool Ended = false;  // guarded by the registry's lock; the thread does nothing after setting it
};

// The open connections and their threads. Shared by the listener and every connection thread, so a
// thread that outlives a stop still finds it. A connection thread serves one connection at a time; when
// that one ends, the thread waits up to ThreadLinger for the accept thread to hand it the next (a PMS
// opens a connection per request, and a new thread each time costs more than the request), and ends
// when none comes, when the listener stops, or when one more waiting thread would let the connections
// and the waiting threads together outnumber MaxConnections.
struct TRegistry {
    TMutex Mutex;
    TCondition AllClosed;  // no connection is open, or no thread runs, any more
    std::list<std::shared_ptr<TSocketConnection>> Connections GUARDED_BY(Mutex);
    std::size_t OpenCount GUARDED_BY(Mutex) = 0;
    // Of OpenCount: shut down to make room, their threads not ended yet.
    std::size_t Evicting GUARDED_BY(Mutex) = 0;
    bool Stopping GUARDED_BY(Mutex) = false;
    // Stopping, for the requests that ask whether they may go on: read without the lock.
    std::atomic<bool> StopSeen{false};

    std::list<std::shared_ptr<TConnectionThread>> Threads GUARDED_BY(Mutex);  // not joined yet
    std::size_t Running GUARDED_BY(Mutex) = 0;                                // threads that have not ended
    std::size_t Waiting GUARDED_BY(Mutex) = 0;  // of Running: waiting for a connection
    // Accepted connections for the waiting threads, never more than Waiting; the first waiting thread
    // to wake takes the oldest.
    std::deque<std::shared_ptr<TSocketConnection>> Handed GUARDED_BY(Mutex);
    TCondition HandedOver;  // a connection was handed over, or the listener stops

    // Lines about connections that ended without an answer, one kind of end each.
    TBurstLog CutOff, TooLong, TimedOut, Failed, Evicted;

    // Joins the threads that have ended and forgets the closed connections.
    void Reap() REQUIRES(Mutex);
};

// One accepted connection. Its thread alone reads, writes and closes the socket; the accepting and the
// stopping thread only shut it down, under the registry's lock, when it is not handling a request.
class TSocketConnection : public TConnection, public TRequestContext {
public:
    TSocketConnection(std::shared_ptr<asio::io_context> Io, tcp::socket Socket, std::string Peer,
                      std::shared_ptr<TRegistry> Registry, const TListenerSettings& Settings)
        : Peer(std::move(Peer)),
          FIo(std::move(Io)),
          FSocket(std::move(Socket)),
          FFd(FSocket.native_handle()),
          FRegistry(std::move(Registry)),
          FWriteTimeout(Settings.WriteTimeout),
          FRequestTimeout(Settings.RequestTimeout) {
        // Reads and writes never block: the waits below have their limits.
        asio::error_code ignored;
        FSocket.non_blocking(true, ignored);
    }

    // All bytes, or an error: the peer must take them within the write limit. After an error the
    // connection is closed, whatever KeepConnection says.
    void Write(std::string_view Bytes) override {
        // Decided before the PMS can see the answer, so nothing it does afterwards on another
        // connection changes what happens to this one.
        KeepConnectionAtResponse = KeepConnection.load();
        try {
            Send(Bytes);
        } catch (const std::runtime_error& e) {
            WriteError = e.what();
            throw;
        }
    }

    // The answer can no longer reach the peer: the connection was reset or shut down. A peer that only
    // closed its sending side (a half-close after its request) still takes the answer.
    bool PeerGone() const override {
        asio::error_code ignored;
        return asio::detail::socket_ops::poll_error(FFd, 0, 0, ignored) > 0;
    }

    bool Stopping() const override { return FRegistry->StopSeen.load(); }

    // The next NUL-framed request. Between requests it waits without a time limit; once the first byte of
    // a request has come, the rest must come within the request limit. Throws EReadEnded.
    std::string ReadRequest() {
        std::string request;
        std::optional<TClock::time_point> deadline;
        // The first look is a read: a request has mostly arrived by the time its connection is served.
        bool waitFirst = false;
        for (;;) {
            switch (FFramer.Next(request)) {
                case TMessageFramer::TResult::Ready:
                    return request;
                case TMessageFramer::TResult::TooLong:
                    throw EReadEnded(TReadEnd::TooLong, "来自 " + Peer + " 的请求超过 " +
                                                            std::to_string(MaxRequestLength) +
                                                            " 字节仍没有结束，连接已关闭");
                case TMessageFramer::TResult::NeedMore:
                    break;
            }
            if (!deadline && FFramer.Pending() > 0) {
                deadline = TClock::now() + FRequestTimeout;
                SetBegun(true);
            }
            int wait = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TClock::now());
                if (left.count() <= 0)
                    throw EReadEnded(TReadEnd::TimedOut,
                                     "来自 " + Peer + " 的请求没有在 " + SecondsText(FRequestTimeout) +
                                         " 秒内收全（已收到 " + std::to_string(FFramer.Pending()) +
                                         " 字节），连接已关闭");
                wait = static_cast<int>(left.count());
            }
            asio::error_code error;
            if (waitFirst && asio::detail::socket_ops::poll_read(FFd, 0, wait, error) < 0 &&
                error != asio::error::interrupted)
                throw EReadEnded(TReadEnd::Failed, "与 " + Peer + " 的连接出错: " + error.message());
            char buffer[4096];
            const std::size_t received = FSocket.receive(asio::buffer(buffer), 0, error);
            waitFirst = received < sizeof buffer;  // a full buffer may have more behind it at once
            if (received > 0) {
                FFramer.Append(std::string_view(buffer, received));
            } else if (error == asio::error::eof) {
                if (FFramer.Pending() == 0) throw EReadEnded(TReadEnd::Closed, "");
                throw EReadEnded(TReadEnd::ClosedInRequest, Peer + " 在请求结束前关闭了连接（已收到 " +
                                                                std::to_string(FFramer.Pending()) +
                                                                " 字节）");
            } else if (error != asio::error::would_block && error != asio::error::try_again &&
                       error != asio::error::interrupted) {
                throw EReadEnded(TReadEnd::Failed, "与 " + Peer + " 的连接出错: " + error.message());
            }
        }
    }

    // A request has begun or has been read whole; when it is handled, the connection is idle from now
    // (unless the next request has already begun).
    void SetBegun(bool Begun) {
        const TLock lock(FRegistry->Mutex);
        this->Begun = Begun;
    }
    void SetHandling(bool Handling) {
        const TLock lock(FRegistry->Mutex);
        this->Handling = Handling;
        Begun = !Handling && FFramer.Pending() > 0;
        if (!Handling) IdleSince = TClock::now();
    }

    // From another thread, while this one may read: the system call alone, none of asio's state.
    void Shutdown() {
        asio::error_code ignored;
        asio::detail::socket_ops::shutdown(FFd, tcp::socket::shutdown_both, ignored);
    }
    void Close() {
        asio::error_code ignored;
        FSocket.close(ignored);
    }

    const std::string Peer;  // the peer's address, for the log
    // Guarded by the registry's lock (not annotated: the analysis cannot tell that the registry a caller
    // locks is this connection's):
    bool Closed = false;
    bool Handling = false;  // a request has been read and is under way
    bool Begun = false;     // part of a request has come
    bool Evicted = false;   // shut down to make room for a new connection
    TClock::time_point IdleSince = TClock::now();
    // The connection thread's own:
    std::optional<bool> KeepConnectionAtResponse;
    std::string WriteError;  // why the last answer did not go out whole

private:
    void Send(std::string_view Bytes) {
        const auto deadline = TClock::now() + FWriteTimeout;
        while (!Bytes.empty()) {
            asio::error_code error;
            const std::size_t sent = FSocket.send(asio::buffer(Bytes.data(), Bytes.size()), 0, error);
            if (sent > 0) {
                Bytes.remove_prefix(sent);
                continue;
            }
            if (error && error != asio::error::would_block && error != asio::error::try_again &&
                error != asio::error::interrupted)
                throw std::runtime_error("发送响应失败: " + error.message());
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left.count() <= 0 ||
                asio::detail::socket_ops::poll_write(FFd, 0, static_cast<int>(left.count()), error) == 0)
                throw std::runtime_error("发送响应失败: PMS 在 " + std::to_string(FWriteTimeout.count()) +
                                         " 毫秒内没有接收应答");
        }
    }

    std::shared_ptr<asio::io_context> FIo;  // the socket's context outlives the listener
    tcp::socket FSocket;
    // The socket's, for the calls that asio's socket does not offer (a wait with a limit; a shutdown from
    // another thread, which must not touch the socket object): asio's own portable system calls.
    const tcp::socket::native_handle_type FFd;
    std::shared_ptr<TRegistry> FRegistry;
    std::chrono::milliseconds FWriteTimeout;
    std::chrono::milliseconds FRequestTimeout;
    TMessageFramer FFramer;
};

void TRegistry::Reap() {
    Connections.remove_if(
        [](const std::shared_ptr<TSocketConnection>& Connection) { return Connection->Closed; });
    Threads.remove_if([](const std::shared_ptr<TConnectionThread>& Thread) {
        if (!Thread->Ended) return false;
        Thread->Thread.join();
        return true;
    });
}

// Dispatch of one request: a fresh handler of the kind, the request read and decoded, handled, the
// handler freed. True when the connection stays open: a kind that keeps connections, KeepConnection on as
// its answer went out (after the handler, when there was no answer), the answer written whole, and the
// listener not stopping. Errors pass to the caller, which ends the connection.
bool TCPServerExecute(TSocketConnection& Connection, TRegistry& Registry, const TListenerSettings& Settings,
                      TStatusSink* Memo) {
    Connection.KeepConnectionAtResponse.reset();
    Connection.WriteError.clear();
    std::unique_ptr<TMessageHandler> handler = Settings.CreateHandler(Memo);
    const std::string request = Connection.ReadRequest();
    Connection.SetHandling(true);
    std::string text = Utf8OrEmpty(request);
    // The handler gets the empty text; the log keeps what came.
    if (text.empty() && !request.empty())
        WriteLog("来自 " + Connection.Peer +
                 " 的请求不是有效的 UTF-8，按空请求处理: " + EscapedBytes(request));
    {
        TRequestScope scope(Connection);
        handler->HandleMessage(Connection, text);
    }
    handler.reset();
    Connection.SetHandling(false);
    if (!Connection.WriteError.empty()) {
        WriteLog("应答没有送达 " + Connection.Peer + "，连接已关闭: " + Connection.WriteError);
        return false;
    }
    return Settings.KeepsConnections && Connection.KeepConnectionAtResponse.value_or(KeepConnection) &&
           !Registry.StopSeen.load();
}

// Every connection that ends without an answer to a request it sent leaves its reason in the log; those
// a peer can repeat at will once per burst.
void ServeConnection(TSocketConnection& Connection, TRegistry& Registry, const TListenerSettings& Settings,
                     TStatusSink* Memo) {
    TActiveWork work;
    try {
        while (TCPServerExecute(Connection, Registry, Settings, Memo)) {
        }
    } catch (const EReadEnded& e) {
        bool quiet;
        {
            const TLock lock(Registry.Mutex);
            quiet = Registry.Stopping || Connection.Evicted;  // said by whoever closed it
        }
        if (!quiet) {
            switch (e.End) {
                case TReadEnd::Closed:
                    break;
                case TReadEnd::ClosedInRequest:
                    LogBurst(Registry.CutOff, e.what());
                    break;
                case TReadEnd::TooLong:
                    LogBurst(Registry.TooLong, e.what());
                    break;
                case TReadEnd::TimedOut:
                    LogBurst(Registry.TimedOut, e.what());
                    break;
                case TReadEnd::Failed:
                    LogBurst(Registry.Failed, e.what());
                    break;
            }
        }
    } catch (const ERequestAbandoned& e) {
        WriteLog(e.what());
    } catch (const std::exception& e) {  // the handler logged the request; this says why it had no answer
        if (!Connection.KeepConnectionAtResponse)
            WriteLog("请求处理出错，" + Connection.Peer + " 的连接已关闭，没有应答: " + e.what());
    } catch (...) {
        if (!Connection.KeepConnectionAtResponse)
            WriteLog("请求处理出错，" + Connection.Peer + " 的连接已关闭，没有应答");
    }
    const TLock lock(Registry.Mutex);
    Connection.Close();
    Connection.Closed = true;
    if (Connection.Evicted) --Registry.Evicting;
    if (--Registry.OpenCount == 0) Registry.AllClosed.notify_all();
}

// Refused peers are logged once a minute per address, with how often they came meanwhile, and at most a
// few lines a minute in all (peers that rotate addresses cannot flood the log); the refusals beyond that
// are counted in the next line.
class TRefusals {
public:
    void Refused(const std::string& Address) {
        const auto counts = FLines.Admit(Address);
        if (!counts) return;
        std::string line = "拒绝来自 " + Address + " 的连接（不在 [Security] AllowedClients 中）";
        if (counts->Repeats > 0) line += "，此前一分钟内另有 " + std::to_string(counts->Repeats) + " 次";
        if (counts->Unlogged > 0)
            line += "；另有 " + std::to_string(counts->Unlogged) + " 次拒绝因记录过多没有逐条记录";
        WriteLog(line);
    }

private:
    TRateLimitedLine FLines;
};

}  // namespace

TListenerSettings ListenerSettingsFor(const TInterfaceKind& Kind) {
    TListenerSettings settings;
    settings.Port = SysOption->ListenPort.value_or(SysOption->*Kind.PortNo);
    settings.StartLine = Kind.StartLine;
    settings.CreateHandler = Kind.CreateHandler;
    settings.KeepsConnections = Kind.KeepsConnections;
    settings.MaxConnections = static_cast<std::size_t>(SysOption->MaxConnections);
    settings.RequestTimeout = std::chrono::seconds(SysOption->RequestTimeoutSeconds);
    settings.AllowedClients = SysOption->AllowedClients;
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
    std::uint16_t BoundPort = 0;      // once started: the port listened on (the system's choice for 0)
    bool Running = false;

    void Start() {
        try {
            Peers = TPeerFilter(Settings.AllowedClients);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(std::string("[Security] AllowedClients: ") + e.what());
        }
        if (Settings.Port < 0 || Settings.Port > 65535)
            throw std::runtime_error("监听端口 " + std::to_string(Settings.Port) + " 无效");
        asio::error_code ec;
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(Settings.Port));
        Acceptor.open(endpoint.protocol(), ec);
        if (!ec) Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) Acceptor.bind(endpoint, ec);
        if (!ec) Acceptor.listen(ListenBacklog, ec);
        if (!ec) BoundPort = Acceptor.local_endpoint(ec).port();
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

    // Runs on the accept thread. At the limit, the connection idle the longest (none of its request has
    // come) is shut down to make room, so that idle or slow peers cannot keep a PMS out; only when every
    // connection is in the middle of a request is the new one closed at once, never left hanging.
    void Serve(tcp::socket Socket) {
        asio::error_code ec;
        const tcp::endpoint peer = Socket.remote_endpoint(ec);
        if (ec) return;  // already gone
        if (!Peers.Allows(peer.address().to_v4().to_uint())) {
            Refusals.Refused(peer.address().to_string());
            return;
        }
        TLock lock(Registry->Mutex);
        Registry->Reap();
        std::string evicted;
        if (Registry->OpenCount - Registry->Evicting >= Settings.MaxConnections) {
            TSocketConnection* idlest = nullptr;
            for (const auto& connection : Registry->Connections) {
                if (connection->Closed || connection->Handling || connection->Begun || connection->Evicted)
                    continue;
                if (idlest == nullptr || connection->IdleSince < idlest->IdleSince) idlest = connection.get();
            }
            if (idlest == nullptr) {
                if (RefusedForLimit++ == 0) {
                    lock.unlock();
                    WriteLog("已有 " + std::to_string(Settings.MaxConnections) +
                             " 个连接（[SysOption] MaxConnections），新连接被拒绝，直到有连接结束");
                }
                return;
            }
            idlest->Evicted = true;
            ++Registry->Evicting;
            idlest->Shutdown();
            evicted = idlest->Peer;
        }
        const std::string address = peer.address().to_string();
        auto connection =
            std::make_shared<TSocketConnection>(Io, std::move(Socket), address, Registry, Settings);
        bool handed = false;  // told once the lock is let go, which the woken thread takes first
        if (Registry->Waiting > Registry->Handed.size()) {
            Registry->Handed.push_back(connection);
            handed = true;
        } else {
            auto thread = std::make_shared<TConnectionThread>();
            try {
                // The thread keeps what it uses alive, should it outlive the listener.
                thread->Thread = std::thread([self = shared_from_this(), connection, thread]() mutable {
                    self->ServeConnections(std::move(connection), *thread);
                });
            } catch (const std::exception& e) {  // no thread to be had: this connection is dropped
                lock.unlock();
                WriteLog(e.what());
                return;
            }
            Registry->Threads.push_back(std::move(thread));
            ++Registry->Running;
        }
        Registry->Connections.push_back(connection);
        ++Registry->OpenCount;
        lock.unlock();
        if (handed) Registry->HandedOver.notify_one();
        if (!evicted.empty())
            LogBurst(Registry->Evicted, "已有 " + std::to_string(Settings.MaxConnections) +
                                            " 个连接（[SysOption] MaxConnections），关闭空闲最久的连接 " +
                                            evicted + "，为新连接让位");
        if (const std::size_t refused = std::exchange(RefusedForLimit, 0); refused > 0)
            WriteLog("连接数已回落，此前因连接数上限拒绝了 " + std::to_string(refused) + " 个连接");
    }

    // A connection thread: serves Connection, then each one handed over while it waits.
    void ServeConnections(std::shared_ptr<TSocketConnection> Connection, TConnectionThread& Self) {
        TRegistry& registry = *Registry;
        for (;;) {
            ServeConnection(*Connection, registry, Settings, &Memo);
            Connection.reset();
            const TLock lock(registry.Mutex);
            if (!registry.Stopping && registry.OpenCount + registry.Waiting < Settings.MaxConnections) {
                ++registry.Waiting;
                registry.HandedOver.wait_for(
                    registry.Mutex, Settings.ThreadLinger,
                    [&]() REQUIRES(registry.Mutex) { return !registry.Handed.empty() || registry.Stopping; });
                --registry.Waiting;
                if (!registry.Handed.empty()) {  // even at a stop: it is open, and counted, until served
                    Connection = std::move(registry.Handed.front());
                    registry.Handed.pop_front();
                    continue;
                }
            }
            Self.Ended = true;
            if (--registry.Running == 0) registry.AllClosed.notify_all();
            return;
        }
    }

    // Stops accepting, ends the waiting threads, shuts idle connections down and lets the others finish;
    // waits for their threads. Threads still running after the timeout are left to finish on their own.
    void Stop() {
        Running = false;
        Io->stop();
        AcceptThread.join();
        asio::error_code ignored;
        Acceptor.close(ignored);

        const TLock lock(Registry->Mutex);
        Registry->Stopping = true;
        Registry->StopSeen = true;
        Registry->HandedOver.notify_all();
        for (auto& connection : Registry->Connections) {
            if (!connection->Closed && !connection->Handling) connection->Shutdown();
        }
        Registry->AllClosed.wait_for(Registry->Mutex, Settings.StopWait, [this]() REQUIRES(Registry->Mutex) {
            return Registry->Running == 0 && Registry->OpenCount == 0;
        });
        Registry->Reap();
        // The connections still open are those whose threads still work on them.
        const std::size_t running = Registry->Connections.size();
        for (auto& thread : Registry->Threads) thread->Thread.detach();
        Registry->Threads.clear();
        Registry->Connections.clear();
        if (running > 0)
            throw std::runtime_error(std::to_string(running) + " 个连接线程在 " +
                                     std::to_string(Settings.StopWait.count()) + " 毫秒内没有结束");
    }
};

TListener::TListener(TStatusSink& Memo, TListenerSettings Settings)
    : FImpl(std::make_shared<TImpl>(Memo, std::move(Settings))) {
    AssertMainThread();
}

TListener::~TListener() {
    AssertMainThread();
    if (!FImpl->Running) return;
    try {
        FImpl->Stop();
    } catch (const std::exception&) {  // a destructor does not throw; StopServer reports this
    }
}

void TListener::StartServer() {
    AssertMainThread();
    FImpl->Memo.AppendStatusLine(FImpl->Settings.StartLine);
    try {
        FImpl->Start();
    } catch (const std::exception& e) {  // said where the desk and the day's log show it, then raised
        FImpl->Memo.AppendStatusLine(e.what());
        WriteLog(e.what());
        throw;
    }
}

void TListener::StopServer() {
    AssertMainThread();
    if (FImpl->Running) FImpl->Stop();
    FImpl->Memo.AppendStatusLine("接口监听服务器已经停止。");
}

std::string TListener::Address() const {
    return "0.0.0.0:" + std::to_string(FImpl->BoundPort != 0 ? FImpl->BoundPort : FImpl->Settings.Port);
}
