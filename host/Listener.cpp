#include "host/Listener.h"

#include <asio/socket_base.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/ThreadRules.h"
#include "host/Acceptor.h"
#include "host/MessageDispatch.h"
#include "host/PeerFilter.h"
#include "host/ProcessState.h"
#include "host/SocketConnection.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"
#include "wire/MessageFramer.h"

namespace {

// A burst of connections waits in the listen queue until the accept thread takes it: a queue shorter
// than the connection limit drops SYNs, which the peers send again only after a second. The component's
// default of 15 is the least.
int ListenBacklog(std::size_t MaxConnections) {
    constexpr std::size_t Least = 15;
    const auto most = static_cast<std::size_t>(asio::socket_base::max_listen_connections);
    return static_cast<int>(std::clamp(MaxConnections, Least, std::max(Least, most)));
}

}  // namespace

TListenerSettings ListenerSettingsFor(const TInterfaceKind& Kind) {
    TListenerSettings settings;
    settings.Port = SysOption->ListenPort.value_or(SysOption->*Kind.PortNo);
    settings.StartLine = Kind.StartLine;
    settings.MakeFramer = [] { return std::make_unique<TMessageFramer>(); };
    settings.Handler = std::make_shared<TMessageDispatch>(Kind.CreateHandler, Kind.KeepsConnections);
    settings.MaxConnections = static_cast<std::size_t>(SysOption->MaxConnections);
    settings.RequestTimeout = std::chrono::seconds(SysOption->RequestTimeoutSeconds);
    settings.AllowedClients = SysOption->AllowedClients;
    return settings;
}

struct TListener::TImpl {
    TImpl(TStatusSink& Memo, TListenerSettings Settings, std::shared_ptr<TConnectionRegistry> Registry)
        : Memo(Memo),
          Settings(std::move(Settings)),
          Registry(Registry ? std::move(Registry) : RegistryOf(this->Settings)) {}

    static std::shared_ptr<TConnectionRegistry> RegistryOf(const TListenerSettings& Settings) {
        const TConnectionRegistry::TLimits limits{Settings.MaxConnections, Settings.ThreadLinger};
        return Settings.ShareRegistry ? SharedConnectionRegistry(limits)
                                      : std::make_shared<TConnectionRegistry>(limits);
    }

    TStatusSink& Memo;
    const TListenerSettings Settings;
    const std::shared_ptr<TConnectionRegistry> Registry;
    std::shared_ptr<TListenerTerms> Terms;  // of the run under way
    std::optional<TAcceptor> Acceptor;      // while it runs

    void Start() {
        TPeerFilter peers;
        try {
            peers = TPeerFilter(Settings.AllowedClients);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(std::string("[Security] AllowedClients: ") + e.what());
        }
        if (Settings.Port < 0 || Settings.Port > 65535)
            throw std::runtime_error("监听端口 " + std::to_string(Settings.Port) + " 无效");
        auto terms = std::make_shared<TListenerTerms>(Settings, Memo);
        Registry->ListenerStarted();
        try {
            Acceptor.emplace(Settings.Port, ListenBacklog(Registry->Limits().MaxConnections),
                             std::move(peers),
                             [registry = Registry, terms](std::shared_ptr<asio::io_context> Io,
                                                          asio::ip::tcp::socket Socket, std::string Peer) {
                                 registry->Admit(std::make_shared<TSocketConnection>(
                                     std::move(Io), std::move(Socket), std::move(Peer), terms, registry));
                             });
        } catch (...) {
            Registry->StopListener(*terms, std::chrono::milliseconds(0));
            throw;
        }
        Terms = std::move(terms);
    }

    // Stops accepting, shuts idle connections down and lets the others finish; waits for them. Those
    // still running after the wait are left to finish on their own.
    void Stop() {
        Acceptor.reset();
        const std::shared_ptr<TListenerTerms> terms = std::move(Terms);
        terms->Stopping = true;
        const std::size_t running = Registry->StopListener(*terms, Settings.StopWait);
        if (running > 0)
            throw std::runtime_error(std::to_string(running) + " 个连接线程在 " +
                                     std::to_string(Settings.StopWait.count()) + " 毫秒内没有结束");
    }
};

TListener::TListener(TStatusSink& Memo, TListenerSettings Settings,
                     std::shared_ptr<TConnectionRegistry> Registry)
    : FImpl(std::make_unique<TImpl>(Memo, std::move(Settings), std::move(Registry))) {
    AssertMainThread();
}

TListener::~TListener() {
    AssertMainThread();
    if (!FImpl->Acceptor) return;
    try {
        FImpl->Stop();
    } catch (const std::exception&) {  // a destructor does not throw; StopServer reports this
    }
}

void TListener::StartServer() {
    AssertMainThread();
    if (FImpl->Acceptor) return;  // already serving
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
    if (FImpl->Acceptor) FImpl->Stop();
    FImpl->Memo.AppendStatusLine("接口监听服务器已经停止。");
}

std::string TListener::Address() const {
    const int port = FImpl->Acceptor ? FImpl->Acceptor->Port() : FImpl->Settings.Port;
    return "0.0.0.0:" + std::to_string(port);
}
