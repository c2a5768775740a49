#include "host/ListenerUnit.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/Globals.h"
#include "host/IniFile.h"
#include "host/MessageFramer.h"
#include "host/MessageHandlerFactory.h"
#include "host/PeerFilter.h"
#include "host/SysOptionUnit.h"
#include "host/TextCodec.h"

namespace {

using asio::ip::tcp;

constexpr int ListenBacklog = 15;
constexpr auto StopTimeout = std::chrono::milliseconds(5000);

struct TKindSettings {
    std::int32_t Port;
    const char* StartLine;
};

TKindSettings KindSettings(std::int32_t Kind) {
    switch (Kind) {
        case 1:
            return {SysOption->DoorlockPortNo, "门锁接口监听服务器已经启动..."};
        case 2:
            return {SysOption->PolicePortNo, "公安接口监听服务器已经启动..."};
        case 3:
            return {SysOption->MemberPortNo, "会员卡接口监听服务器已经启动..."};
        case 4:
            return {SysOption->HandPortNo, "手牌接口监听服务器已经启动..."};
    }
    throw std::runtime_error("接口类型 " + std::to_string(Kind) + " 没有监听服务器");
}

// One accepted connection. Its thread alone reads, writes and closes the socket; the stopping thread
// only shuts it down, under the registry's lock while it is still open. Shares the io_context, so a
// thread that outlives the listener still has it.
class TSocketConnection : public TConnection {
public:
    TSocketConnection(std::shared_ptr<asio::io_context> Io, tcp::socket Socket)
        : FIo(std::move(Io)), FSocket(std::move(Socket)) {}

    void Write(std::string_view Bytes) override {
        // Decided before the PMS can see the answer, so nothing it does afterwards on another
        // connection changes what happens to this one.
        KeepConnectionAtResponse = KeepConnection.load();
        asio::error_code ec;
        asio::write(FSocket, asio::buffer(Bytes.data(), Bytes.size()), ec);
        if (ec) throw std::runtime_error("发送响应失败: " + ec.message());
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

    void Shutdown() {
        asio::error_code ignored;
        FSocket.shutdown(tcp::socket::shutdown_both, ignored);
    }
    void Close() {
        asio::error_code ignored;
        FSocket.close(ignored);
    }

    std::thread Thread;
    bool Closed = false;                           // guarded by the registry's lock
    bool KeepOpen = false;                         // the connection thread's own
    std::optional<bool> KeepConnectionAtResponse;  // the connection thread's own

private:
    std::shared_ptr<asio::io_context> FIo;
    tcp::socket FSocket;
    TMessageFramer FFramer;
};

// The open connections with their threads. Shared by the listener and every connection thread, so a
// thread that outlives a stop still finds it.
struct TRegistry {
    std::mutex Mutex;
    std::condition_variable AllClosed;
    std::list<std::shared_ptr<TSocketConnection>> Connections;
    std::size_t OpenCount = 0;

    void Closing(TSocketConnection& Connection) {
        std::lock_guard lock(Mutex);
        Connection.Close();
        Connection.Closed = true;
        if (--OpenCount == 0) AllClosed.notify_all();
    }

    // Joins the threads of closed connections and forgets them. Caller holds Mutex.
    void Reap() {
        Connections.remove_if([](const std::shared_ptr<TSocketConnection>& connection) {
            if (!connection->Closed) return false;
            connection->Thread.join();
            return true;
        });
    }
};

// Dispatch of one request: a fresh handler of the active kind, the request read and decoded, handled,
// the handler freed. A door-lock connection stays open when KeepConnection was on as its answer went out
// (after the handler, when there was no answer). Errors pass to the caller, which ends the connection.
void TCPServerExecute(TSocketConnection& Connection, TStatusSink* Memo) {
    Connection.KeepOpen = false;
    Connection.KeepConnectionAtResponse.reset();
    const std::int32_t kind = InterfaceKind;
    std::unique_ptr<TMessageHandler> handler = CreateMessageHandler(kind, Memo);
    if (!handler) throw std::runtime_error("No request handler for interface kind " + std::to_string(kind));
    const std::string request = Connection.ReadRequest();
    handler->HandleMessage(Connection, Utf8OrEmpty(request));
    handler.reset();
    Connection.KeepOpen = kind == 1 && Connection.KeepConnectionAtResponse.value_or(KeepConnection);
}

void ServeConnection(const std::shared_ptr<TRegistry>& Registry, TSocketConnection& Connection,
                     TStatusSink* Memo) {
    try {
        do {
            TCPServerExecute(Connection, Memo);
        } while (Connection.KeepOpen);
    } catch (...) {  // ends this connection only; the handler has logged what it must
    }
    Registry->Closing(Connection);
}

}  // namespace

struct TListener::TImpl {
    explicit TImpl(TStatusSink& Memo) : Memo(Memo) {}

    TStatusSink& Memo;
    std::shared_ptr<asio::io_context> Io = std::make_shared<asio::io_context>();
    tcp::acceptor Acceptor{*Io};
    asio::steady_timer RetryTimer{*Io};
    std::thread AcceptThread;
    TPeerFilter Peers;
    std::shared_ptr<TRegistry> Registry = std::make_shared<TRegistry>();
    bool Running = false;

    void Start(std::int32_t Port) {
        try {
            Peers = TPeerFilter(TIniFile(SysOption->FileName).ReadString("Security", "AllowedClients", ""));
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(std::string("[Security] AllowedClients: ") + e.what());
        }
        if (Port < 1 || Port > 65535) throw std::runtime_error("监听端口 " + std::to_string(Port) + " 无效");
        asio::error_code ec;
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(Port));
        Acceptor.open(endpoint.protocol(), ec);
        if (!ec) Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) Acceptor.bind(endpoint, ec);
        if (!ec) Acceptor.listen(ListenBacklog, ec);
        if (ec) {
            asio::error_code ignored;
            Acceptor.close(ignored);
            throw std::runtime_error("无法在端口 " + std::to_string(Port) + " 上监听: " + ec.message());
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

    void Serve(tcp::socket Socket) {
        asio::error_code ec;
        const tcp::endpoint peer = Socket.remote_endpoint(ec);
        if (ec) return;  // already gone
        if (!Peers.Allows(peer.address().to_v4().to_uint())) {
            WriteLog("拒绝来自 " + peer.address().to_string() +
                     " 的连接（不在 [Security] AllowedClients 中）");
            return;
        }
        auto connection = std::make_shared<TSocketConnection>(Io, std::move(Socket));
        std::lock_guard lock(Registry->Mutex);
        Registry->Reap();
        try {
            connection->Thread = std::thread([registry = Registry, connection, memo = &Memo] {
                ServeConnection(registry, *connection, memo);
            });
        } catch (const std::exception& e) {  // no thread to be had: this connection is dropped
            WriteLog(e.what());
            return;
        }
        Registry->Connections.push_back(connection);
        ++Registry->OpenCount;
    }

    // Stops accepting, shuts every open connection down and waits for their threads. Threads still
    // running after the timeout are left to finish on their own.
    void Stop() {
        Running = false;
        Io->stop();
        AcceptThread.join();
        asio::error_code ignored;
        Acceptor.close(ignored);

        std::unique_lock lock(Registry->Mutex);
        for (auto& connection : Registry->Connections) {
            if (!connection->Closed) connection->Shutdown();
        }
        Registry->AllClosed.wait_for(lock, StopTimeout, [this] { return Registry->OpenCount == 0; });
        Registry->Reap();
        const std::size_t running = Registry->Connections.size();
        for (auto& connection : Registry->Connections) connection->Thread.detach();
        Registry->Connections.clear();
        if (running > 0)
            throw std::runtime_error(std::to_string(running) + " 个连接线程在 5000 毫秒内没有结束");
    }
};

TListener::TListener(TStatusSink& Memo) : FImpl(std::make_unique<TImpl>(Memo)) {}

TListener::~TListener() {
    if (!FImpl->Running) return;
    try {
        FImpl->Stop();
    } catch (const std::exception&) {  // a destructor does not throw; StopServer reports this
    }
}

void TListener::StartServer() {
    const TKindSettings kind = KindSettings(InterfaceKind);
    FImpl->Memo.AppendStatusLine(kind.StartLine);
    FImpl->Start(kind.Port);
}

void TListener::StopServer() {
    if (FImpl->Running) FImpl->Stop();
    FImpl->Memo.AppendStatusLine("接口监听服务器已经停止。");
}
