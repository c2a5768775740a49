#include "encoderhost/HostServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <optional>
#include <thread>

#include "base/DateTime.h"
#include "base/RateLimitedLine.h"
#include "base/ThreadRules.h"
#include "link/LinkCalls.h"
#include "link/LinkSession.h"

namespace {

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

// The library's calls, one at a time in the order they were added, on a thread of its own. Shared with
// that thread, which a call that never returns keeps to itself after the server has gone.
struct TEncoderWorker {
    TMutex Mutex;
    std::condition_variable_any Wake;
    std::deque<std::function<void()>> Jobs GUARDED_BY(Mutex);
    bool Ending GUARDED_BY(Mutex) = false;

    void Add(std::function<void()> Job) {
        const TLock lock(Mutex);
        Jobs.push_back(std::move(Job));
        Wake.notify_one();
    }

    void End() {
        const TLock lock(Mutex);
        Ending = true;
        Wake.notify_one();
    }

    static void Start(const std::shared_ptr<TEncoderWorker>& Worker) {
        std::thread([Worker] {
            TLock lock(Worker->Mutex);
            for (;;) {
                Worker->Wake.wait(
                    lock, [&]() REQUIRES(Worker->Mutex) { return !Worker->Jobs.empty() || Worker->Ending; });
                if (Worker->Jobs.empty()) return;
                std::function<void()> job = std::move(Worker->Jobs.front());
                Worker->Jobs.pop_front();
                const TUnlock unlock(Worker->Mutex);
                job();
            }
        }).detach();
    }
};

enum class TStage { Meeting, Idle, Calling };

// One connection. Run's thread alone touches it, but for Closed, which the encoder's thread reads before a
// call: a call whose connection has closed is not executed.
struct TPeer {
    TPeer(tcp::socket Socket, std::string Address, std::string Ip, const TEncoderKey& Key,
          const std::string& Run)
        : Socket(std::move(Socket)),
          Timer(this->Socket.get_executor()),
          Address(std::move(Address)),
          Ip(std::move(Ip)),
          Meeting(Key, Run) {}

    tcp::socket Socket;
    asio::steady_timer Timer;
    const std::string Address;  // "ip:port", for the lines
    const std::string Ip;       // for the lines about bad peers, counted per address
    TStage Stage = TStage::Meeting;
    TClock::time_point Since = TClock::now();  // of the stage
    unsigned Phase = 0;                        // which wait the timer is for
    Link::THostHandshake Meeting;
    std::optional<Link::TSession> Session;
    std::string In;
    unsigned char Header[Link::FrameHeaderSize] = {};
    std::string Out;
    std::atomic<bool> Closed{false};
};

using TPeerPtr = std::shared_ptr<TPeer>;

}  // namespace

struct THostServer::TState : std::enable_shared_from_this<THostServer::TState> {
    TState(TIcdllFunctions Library, const TEncoderKey& Key, THostLimits Limits,
           std::function<void(const std::string&)> Log)
        : Library(std::move(Library)), Key(Key), Limits(Limits), Log(std::move(Log)) {}

    asio::io_context Io;
    tcp::acceptor Acceptor{Io};
    const TIcdllFunctions Library;
    const TEncoderKey Key;
    const THostLimits Limits;
    const std::function<void(const std::string&)> Log;
    const std::shared_ptr<TEncoderWorker> Worker = std::make_shared<TEncoderWorker>();
    const std::string Run = Link::NewRun();
    // Opens of the port that no close has followed. The encoder's thread only.
    std::size_t OpenPorts = 0;

    // Run's thread only.
    std::list<TPeerPtr> Peers;
    // Lines about bad peers: once a minute per address and kind, and a few a minute in all.
    TRateLimitedLine BadPeers;
    bool Stopping = false;
    std::optional<asio::steady_timer> StopTimer;

    void LogBadPeer(const std::string& Kind, const TPeer& Peer, const std::string& Line) {
        if (auto line = BadPeers.Note(Kind + " " + Peer.Ip, Line)) Log(*line);
    }

    void Accept() {
        Acceptor.async_accept([this](const std::error_code& Error, tcp::socket Socket) {
            if (Error == asio::error::operation_aborted || !Acceptor.is_open()) return;
            if (!Error) Admit(std::move(Socket));
            Accept();
        });
    }

    void Admit(tcp::socket Socket) {
        std::error_code error;
        const tcp::endpoint remote = Socket.remote_endpoint(error);
        if (error) return;  // gone already
        asio::ip::address from = remote.address();
        if (from.is_v6() && from.to_v6().is_v4_mapped())  // an IPv4 client of the dual-stack socket
            from = asio::ip::make_address_v4(asio::ip::v4_mapped, from.to_v6());
        const std::string ip = from.to_string();
        const std::string address =
            (from.is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(remote.port());
        Socket.set_option(tcp::no_delay(true), error);
        auto peer = std::make_shared<TPeer>(std::move(Socket), address, ip, Key, Run);
        if (Peers.size() >= Limits.MaxConnections && !MakeRoom(*peer)) {
            LogBadPeer(
                "full", *peer,
                "连接数已满（" + std::to_string(Limits.MaxConnections) + "），拒绝 " + address + " 的连接");
            return;  // the socket closes with the peer
        }
        Peers.push_back(peer);
        Arm(peer, Limits.Meeting,
            "客户端 " + address + " 没有在 " + SecondsText(Limits.Meeting) + " 秒内完成握手，连接已关闭",
            "meeting");
        peer->In.assign(Link::HelloSize, '\0');
        asio::async_read(
            peer->Socket, asio::buffer(peer->In), [this, peer](const std::error_code& Error, std::size_t) {
                if (Error) return Ended(peer, Error);
                const std::optional<std::string> reply = peer->Meeting.Reply(peer->In);
                if (!reply)
                    return Close(peer, "客户端 " + peer->Address + " 发来的不是发卡器链路的握手，连接已关闭",
                                 "hello");
                peer->Out = *reply;
                asio::async_write(peer->Socket, asio::buffer(peer->Out),
                                  [this, peer](const std::error_code& Error, std::size_t) {
                                      if (Error) return Ended(peer, Error);
                                      ReadProof(peer);
                                  });
            });
    }

    // The oldest connection that has not proved the key, or else the one idle longest, is closed for
    // Newcomer. False when every connection has a call under way.
    bool MakeRoom(const TPeer& Newcomer) {
        TPeerPtr victim;
        for (const TPeerPtr& p : Peers) {
            if (p->Stage == TStage::Calling) continue;
            const bool better = !victim ||
                                (p->Stage == TStage::Meeting && victim->Stage != TStage::Meeting) ||
                                (p->Stage == victim->Stage && p->Since < victim->Since);
            if (better) victim = p;
        }
        if (!victim) return false;
        LogBadPeer("room", Newcomer,
                   "连接数已满（" + std::to_string(Limits.MaxConnections) + "），关闭 " + victim->Address +
                       " 的连接，为 " + Newcomer.Address + " 腾出位置");
        Close(victim, "", "");
        return true;
    }

    void ReadProof(const TPeerPtr& Peer) {
        Peer->In.assign(Link::ProofSize, '\0');
        asio::async_read(
            Peer->Socket, asio::buffer(Peer->In), [this, Peer](const std::error_code& Error, std::size_t) {
                if (Error) return Ended(Peer, Error);
                Peer->Session = Peer->Meeting.Finish(Peer->In);
                if (!Peer->Session)
                    return Close(Peer,
                                 "客户端 " + Peer->Address +
                                     " 没有证明它持有密钥（密钥不同），连接已关闭，没有执行任何调用",
                                 "key");
                Disarm(*Peer);
                Log("客户端 " + Peer->Address + " 已连接");
                Enter(*Peer, TStage::Idle);
                ReadMessage(Peer);
            });
    }

    // Between calls a connection may stay idle for good; once a message's first byte has come, the rest
    // must come within the message limit.
    void ReadMessage(const TPeerPtr& Peer) {
        if (Stopping) return Close(Peer, "", "");
        asio::async_read(Peer->Socket, asio::buffer(Peer->Header, 1),
                         [this, Peer](const std::error_code& Error, std::size_t) {
                             if (Error) return Ended(Peer, Error);
                             Arm(Peer, Limits.Message,
                                 "客户端 " + Peer->Address + " 的消息没有在 " + SecondsText(Limits.Message) +
                                     " 秒内发完，连接已关闭",
                                 "slow");
                             asio::async_read(Peer->Socket, asio::buffer(Peer->Header + 1, 1),
                                              [this, Peer](const std::error_code& Error, std::size_t) {
                                                  if (Error) return Ended(Peer, Error);
                                                  ReadSealed(Peer);
                                              });
                         });
    }

    void ReadSealed(const TPeerPtr& Peer) {
        const std::size_t length = Link::SealedLength(Peer->Header);
        if (length == 0)
            return Close(Peer, "客户端 " + Peer->Address + " 发来的消息长度无效，连接已关闭，没有执行",
                         "length");
        Peer->In.assign(length, '\0');
        asio::async_read(
            Peer->Socket, asio::buffer(Peer->In), [this, Peer](const std::error_code& Error, std::size_t) {
                if (Error) return Ended(Peer, Error);
                Disarm(*Peer);
                std::string message;
                if (!Peer->Session->Receive.Open(Peer->In, message))
                    return Close(Peer,
                                 "客户端 " + Peer->Address +
                                     " 的消息无法验证（被改动、丢失、重排或重放），连接已关闭，没有执行",
                                 "sealed");
                const std::optional<Link::TCallRequest> request = Link::DecodeRequest(message);
                if (!request)
                    return Close(Peer, "客户端 " + Peer->Address + " 发来的调用无效，连接已关闭，没有执行",
                                 "call");
                Enter(*Peer, TStage::Calling);
                Execute(Peer, *request);
            });
    }

    // The call on the encoder's thread, after those that arrived before it; its answer back here.
    void Execute(const TPeerPtr& Peer, const Link::TCallRequest& Request) {
        Worker->Add([self = shared_from_this(), Peer, Request] {
            const std::string call = Link::CallName(Request.Call);
            if (Peer->Closed) {
                self->Log("调用 " + call + "，来自 " + Peer->Address + "，没有执行：连接已关闭");
                asio::post(self->Io, [self, Peer] { self->Called(Peer); });
                return;
            }
            // The clients share the library's one port: a client that closes it while another still has
            // it open (keybridge --check beside a serving keybridge, encbench beside it) leaves it open.
            Link::TCallAnswer answer{.Call = Request.Call};
            if (Request.Call == Link::TCall::ClosePort && self->OpenPorts > 1) {
                --self->OpenPorts;
                self->Log("调用 ClosePort，来自 " + Peer->Address + "，另有 " +
                          std::to_string(self->OpenPorts) + " 个客户端打开着端口，端口保持打开");
            } else {
                answer = Link::Execute(self->Library, Request);
                if (Request.Call == Link::TCall::OpenPort && answer.Result == ICDLL_OK) ++self->OpenPorts;
                if (Request.Call == Link::TCall::ClosePort) self->OpenPorts = 0;
                self->Log("调用 " + call + "，来自 " + Peer->Address + "，结果 " +
                          std::to_string(answer.Result));
            }
            asio::post(self->Io, [self, Peer, answer] { self->Answer(Peer, answer); });
        });
    }

    void Answer(const TPeerPtr& Peer, const Link::TCallAnswer& Answer) {
        if (Peer->Closed) return Called(Peer);
        Peer->Out = Peer->Session->Send.Seal(Link::Encode(Answer));
        Arm(Peer, Limits.Write,
            "客户端 " + Peer->Address + " 没有在 " + SecondsText(Limits.Write) + " 秒内收下应答，连接已关闭",
            "write");
        asio::async_write(
            Peer->Socket, asio::buffer(Peer->Out), [this, Peer](const std::error_code& Error, std::size_t) {
                Disarm(*Peer);
                if (Error) {
                    if (!Peer->Closed)
                        Close(Peer, "调用的应答没有送达 " + Peer->Address + ": " + Error.message(), "");
                    return Called(Peer);
                }
                Enter(*Peer, TStage::Idle);
                ReadMessage(Peer);
                StopWhenDone();
            });
    }

    // A call whose connection closed meanwhile is over.
    void Called(const TPeerPtr& Peer) {
        if (Peer->Stage == TStage::Calling) Enter(*Peer, TStage::Idle);
        StopWhenDone();
    }

    void Enter(TPeer& Peer, TStage Stage) {
        Peer.Stage = Stage;
        Peer.Since = TClock::now();
    }

    // Closes Peer with Line (a bad peer's line, counted under Kind) when it has not finished Limit from now.
    void Arm(const TPeerPtr& Peer, std::chrono::milliseconds Limit, std::string Line, std::string Kind) {
        const unsigned phase = ++Peer->Phase;
        Peer->Timer.expires_after(Limit);
        Peer->Timer.async_wait([this, Peer, phase, Line = std::move(Line),
                                Kind = std::move(Kind)](const std::error_code& Error) {
            if (!Error && Peer->Phase == phase && !Peer->Closed) Close(Peer, Line, Kind);
        });
    }

    void Disarm(TPeer& Peer) {
        ++Peer.Phase;
        Peer.Timer.cancel();
    }

    // A read or write that failed: the peer left (or was closed here already).
    void Ended(const TPeerPtr& Peer, const std::error_code& Error) {
        if (Peer->Closed) return;
        const bool left = Error == asio::error::eof || Error == asio::error::connection_reset;
        if (Peer->Stage == TStage::Meeting)
            Close(Peer,
                  "客户端 " + Peer->Address + " 没有完成握手就断开了" + (left ? "" : ": " + Error.message()) +
                      "（两边的密钥不同时如此），没有执行任何调用",
                  "meeting-left");
        else
            Close(Peer, "客户端 " + Peer->Address + " 已断开" + (left ? "" : ": " + Error.message()), "");
    }

    // Closes Peer; logs Line first (once a minute per address when Kind names a bad peer's kind).
    void Close(const TPeerPtr& Peer, const std::string& Line, const std::string& Kind) {
        if (Peer->Closed.exchange(true)) return;
        if (!Line.empty()) {
            if (Kind.empty())
                Log(Line);
            else
                LogBadPeer(Kind, *Peer, Line);
        }
        Disarm(*Peer);
        std::error_code ignored;
        Peer->Socket.shutdown(tcp::socket::shutdown_both, ignored);
        Peer->Socket.close(ignored);
        Peers.remove(Peer);
        StopWhenDone();
    }

    bool CallUnderWay() const {
        for (const TPeerPtr& p : Peers)
            if (p->Stage == TStage::Calling) return true;
        return false;
    }

    void BeginStop() {
        if (Stopping) return;
        Stopping = true;
        std::error_code ignored;
        Acceptor.close(ignored);
        for (const TPeerPtr& p : std::list<TPeerPtr>(Peers))
            if (p->Stage != TStage::Calling) Close(p, "", "");
        StopTimer.emplace(Io, Limits.StopWait);
        StopTimer->async_wait([this](const std::error_code& Error) {
            if (Error) return;
            Log("停止时调用在 " + SecondsText(Limits.StopWait) + " 秒内没有完成，不再等待");
            Io.stop();
        });
        StopWhenDone();
    }

    void StopWhenDone() {
        if (Stopping && !CallUnderWay()) Io.stop();
    }
};

THostServer::THostServer(TIcdllFunctions Library, const TEncoderKey& Key, THostLimits Limits,
                         std::function<void(const std::string&)> Log)
    : FState(std::make_shared<TState>(std::move(Library), Key, Limits, std::move(Log))) {
    TEncoderWorker::Start(FState->Worker);
}

THostServer::~THostServer() {
    Stop();
    // Anything Run left: connections closed, and the handlers that hold them dropped with the context.
    for (const TPeerPtr& p : FState->Peers) {
        std::error_code ignored;
        p->Closed = true;
        p->Socket.close(ignored);
    }
    FState->Peers.clear();
    FState->Worker->End();
}

void THostServer::Listen(std::uint16_t Port) {
    tcp::acceptor& acceptor = FState->Acceptor;
    // IPv6 with IPv4 clients too, or IPv4 alone on a system without IPv6.
    tcp::endpoint endpoint(tcp::v6(), Port);
    std::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) {
        endpoint = tcp::endpoint(tcp::v4(), Port);
        acceptor.open(endpoint.protocol());
    } else {
        acceptor.set_option(asio::ip::v6_only(false), error);
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

std::uint16_t THostServer::Port() const {
    return FState->Acceptor.local_endpoint().port();
}

void THostServer::Run() {
    FState->Accept();
    FState->Io.run();
}

void THostServer::Stop() {
    asio::post(FState->Io, [state = FState.get()] { state->BeginStop(); });
}
