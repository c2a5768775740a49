#include "encoderhost/HostServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <optional>

#include "base/DateTime.h"
#include "base/ErrorText.h"
#include "base/RateLimitedLine.h"
#include "base/TimedWorker.h"
#include "icdll/CardData.h"
#include "icdll/ResultCodes.h"
#include "link/LinkCalls.h"
#include "link/LinkSession.h"

namespace {

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

// The outcome of each client's recent calls, for the client that asks what became of one whose answer it
// did not get. Bounded: a client's oldest calls are forgotten beyond CallsKept, the least recently seen
// client beyond ClientsKept. Run's thread only.
class TClientOutcomes {
public:
    static constexpr std::size_t CallsKept = 64;
    static constexpr std::size_t ClientsKept = 256;

    struct TOutcome {
        Link::TStatus Status = Link::TStatus::UnderWay;
        Link::TCallAnswer Answer;  // Executed: the answer; NotExecuted: why, in the buffer
    };

    struct TClient {
        std::uint64_t Highest = 0;    // the highest number of a call that arrived or was asked about
        std::uint64_t Forgotten = 0;  // calls up to this number are no longer kept
        std::map<std::uint64_t, TOutcome> Calls;
        std::uint64_t Seen = 0;  // when it was last heard of, in Touch's order

        void Keep(std::uint64_t Id, TOutcome Outcome) {
            Calls[Id] = std::move(Outcome);
            while (Calls.size() > CallsKept) {
                Forgotten = std::max(Forgotten, Calls.begin()->first);
                Calls.erase(Calls.begin());
            }
        }
    };

    // The client's record, made when it has none.
    TClient& Of(const Link::TClientId& Client) {
        auto [entry, added] = FClients.try_emplace(Client);
        entry->second.Seen = ++FTouches;
        if (added && FClients.size() > ClientsKept) {
            auto oldest =
                std::min_element(FClients.begin(), FClients.end(),
                                 [](const auto& a, const auto& b) { return a.second.Seen < b.second.Seen; });
            FClients.erase(oldest);
            FForgotClients = true;
        }
        return entry->second;
    }
    // The client's record, if there is one.
    TClient* Find(const Link::TClientId& Client) {
        const auto found = FClients.find(Client);
        return found == FClients.end() ? nullptr : &found->second;
    }
    // Whether a client's record has been dropped in this run (so one without a record may have had calls).
    bool ForgotClients() const { return FForgotClients; }

private:
    std::map<Link::TClientId, TClient> FClients;
    std::uint64_t FTouches = 0;
    bool FForgotClients = false;
};

// "COM1" for the library's port 0, as keybridge counts them; the number where there is no such name.
std::string PortText(const Link::TCallRequest& Open) {
    return Open.Number >= 0 ? "COM" + std::to_string(Open.Number + 1) : "端口 " + std::to_string(Open.Number);
}

// An OpenPort's port and path, for the lines about the port's owners.
std::string OpenText(const Link::TCallRequest& Open) {
    return PortText(Open) + "、路径 " + GetBufferText(Open.Buffer.data());
}

bool SameOpen(const Link::TCallRequest& A, const Link::TCallRequest& B) {
    return A.Number == B.Number && GetBufferText(A.Buffer.data()) == GetBufferText(B.Buffer.data());
}

// Who holds the library's one port: the connections whose OpenPort opened or joined it. The encoder's
// thread only, so that it changes in the order of the calls.
struct TPort {
    std::optional<Link::TCallRequest> Opened;      // the OpenPort that opened it
    std::string OpenedBy;                          // that connection's address
    std::map<std::uint64_t, std::string> Holders;  // connection serial -> address

    bool HeldByOthers(std::uint64_t Peer) const {
        return std::any_of(Holders.begin(), Holders.end(), [&](const auto& h) { return h.first != Peer; });
    }
};

// The answer to Request, its call's answer empty.
Link::TAnswerMessage AnswerTo(const Link::TRequestMessage& Request,
                              Link::TStatus Status = Link::TStatus::Executed) {
    Link::TAnswerMessage answer;
    answer.Call = Request.Request.Call;
    answer.Id = Request.Id;
    answer.Status = Status;
    if (answer.Call != Link::TCall::Outcome) answer.Answer.Call = answer.Call;
    return answer;
}

enum class TStage { Meeting, Idle, Calling };

// One connection. Run's thread alone touches it, but for Closed, which the encoder's thread reads before a
// call: a call whose connection has closed is not executed.
struct TPeer {
    TPeer(tcp::socket Socket, std::uint64_t Serial, std::string Address, std::string Ip,
          const TEncoderKey& Key, const std::string& Run)
        : Socket(std::move(Socket)),
          Timer(this->Socket.get_executor()),
          Serial(Serial),
          Address(std::move(Address)),
          Ip(std::move(Ip)),
          Meeting(Key, Run) {}

    tcp::socket Socket;
    asio::steady_timer Timer;
    const std::uint64_t Serial;  // the connection's number in this run, for the port's holders
    const std::string Address;   // "ip:port", for the lines
    const std::string Ip;        // for the lines about bad peers, counted per address
    TClock::time_point Origin;   // the session's clock starts here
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
    const std::string Run = Link::NewRun();
    TTimedWorker Worker;  // the encoder's thread
    TPort Port;           // the encoder's thread only

    // Run's thread only.
    std::uint64_t Connections = 0;
    TClientOutcomes Outcomes;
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
        auto peer = std::make_shared<TPeer>(std::move(Socket), ++Connections, address, ip, Key, Run);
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
                if (const std::optional<int> version = Link::OtherVersion(peer->In))
                    return Refuse(peer, *version);
                const std::optional<std::string> reply = peer->Meeting.Reply(peer->In);
                if (!reply)
                    return Close(peer, "客户端 " + peer->Address + " 发来的不是发卡器链路的握手，连接已关闭",
                                 "hello");
                peer->Out = *reply;
                peer->Origin = TClock::now();
                asio::async_write(peer->Socket, asio::buffer(peer->Out),
                                  [this, peer](const std::error_code& Error, std::size_t) {
                                      if (Error) return Ended(peer, Error);
                                      ReadProof(peer);
                                  });
            });
    }

    // A client of another version of the link hears this host's, so that it can say what is wrong.
    void Refuse(const TPeerPtr& Peer, int Version) {
        Peer->Out = Link::VersionRefusal();
        Disarm(*Peer);
        asio::async_write(Peer->Socket, asio::buffer(Peer->Out),
                          [this, Peer, Version](const std::error_code&, std::size_t) {
                              Close(Peer,
                                    "客户端 " + Peer->Address + " 使用发卡器链路第 " +
                                        std::to_string(Version) + " 版，本主机是第 " +
                                        std::to_string(Link::Version) +
                                        " 版，连接已关闭，没有执行任何调用（请把 keybridge、encbench 和 "
                                        "encoder-host 换成同一版本）",
                                    "version");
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
                const std::optional<Link::TRequestMessage> request = Link::DecodeRequest(message);
                if (!request)
                    return Close(Peer, "客户端 " + Peer->Address + " 发来的调用无效，连接已关闭，没有执行",
                                 "call");
                Enter(*Peer, TStage::Calling);
                if (request->Request.Call == Link::TCall::Outcome)
                    Answer(Peer, TellOutcome(*request));
                else
                    Accept(Peer, *request);
            });
    }

    // What became of the call that Request asks about. One that never arrived never will: it is
    // noted as not executed, so that it is refused should it come yet.
    Link::TAnswerMessage TellOutcome(const Link::TRequestMessage& Request) {
        Link::TAnswerMessage answer = AnswerTo(Request);
        TClientOutcomes::TClient* client = Outcomes.Find(Request.Client);
        if ((client == nullptr && Outcomes.ForgotClients()) ||
            (client != nullptr && Request.Id <= client->Forgotten)) {
            answer.Status = Link::TStatus::Forgotten;
            return answer;
        }
        if (client == nullptr) client = &Outcomes.Of(Request.Client);
        const auto known = client->Calls.find(Request.Id);
        if (known != client->Calls.end()) {
            answer.Status = known->second.Status;
            answer.Answer = known->second.Answer;
            return answer;
        }
        TClientOutcomes::TOutcome never;
        never.Status = Link::TStatus::NotExecuted;
        Link::PutWhy(never.Answer.Buffer, "它没有到达主机");
        client->Highest = std::max(client->Highest, Request.Id);
        client->Keep(Request.Id, never);
        answer.Status = never.Status;
        answer.Answer = never.Answer;
        return answer;
    }

    // A call that may run: noted as under way and queued for the encoder's thread, after those that
    // arrived before it; its answer comes back here. One that may not is answered at once.
    void Accept(const TPeerPtr& Peer, const Link::TRequestMessage& Request) {
        TClientOutcomes::TClient& client = Outcomes.Of(Request.Client);
        // A limit beyond any session's life counts as that: no clock sum overflows.
        constexpr std::uint64_t FarAhead = 1'000'000'000'000;  // milliseconds, some 30 years
        const TClock::time_point startBy =
            Peer->Origin + std::chrono::milliseconds(std::min(Request.StartBy, FarAhead));
        const auto now = TClock::now();
        std::string refused;
        if (Request.Id <= client.Highest)
            refused = "这个客户端之后的调用已经先到达，或者已经查问过它的结果";
        else if (now > startBy)
            refused = "到达时已超过客户端给它的开始期限 " +
                      SecondsText(std::chrono::duration_cast<std::chrono::milliseconds>(now - startBy)) +
                      " 秒（在网络上被耽搁了）";
        client.Highest = std::max(client.Highest, Request.Id);
        if (!refused.empty()) return Finished(Peer, Request, NotExecuted(*Peer, Request, refused));
        client.Keep(Request.Id, {});
        Worker.Post([self = shared_from_this(), Peer, Request, startBy] {
            Link::TAnswerMessage answer;
            if (TClock::now() > startBy)
                answer = self->NotExecuted(*Peer, Request,
                                           "轮到它时已超过客户端给它的开始期限（发卡器一直在忙前面的调用）");
            else if (Peer->Closed)
                answer = self->NotExecuted(*Peer, Request, "连接已关闭");
            else
                answer = self->RunCall(*Peer, Request);
            asio::post(self->Io, [self, Peer, Request, answer] { self->Finished(Peer, Request, answer); });
        });
    }

    Link::TAnswerMessage NotExecuted(const TPeer& Peer, const Link::TRequestMessage& Request,
                                     const std::string& Why) {
        Log("调用 " + std::string(Link::CallName(Request.Request.Call)) + "，来自 " + Peer.Address +
            "，没有执行：" + Why);
        Link::TAnswerMessage answer = AnswerTo(Request, Link::TStatus::NotExecuted);
        Link::PutWhy(answer.Answer.Buffer, Why);
        return answer;
    }

    // The call as the port's holders allow: run on the library, or answered without it. The encoder's
    // thread.
    Link::TAnswerMessage RunCall(const TPeer& Peer, const Link::TRequestMessage& Request) {
        const Link::TCallRequest& call = Request.Request;
        const std::string name = Link::CallName(call.Call);
        const std::string from = "，来自 " + Peer.Address;
        Link::TAnswerMessage answer = AnswerTo(Request);
        const bool others = Port.HeldByOthers(Peer.Serial);
        const bool holder = Port.Holders.contains(Peer.Serial);
        if (call.Call == Link::TCall::OpenPort && Port.Opened && (others || !holder) &&
            SameOpen(*Port.Opened, call)) {
            Port.Holders[Peer.Serial] = Peer.Address;
            Log("调用 OpenPort" + from + "：端口已由 " + Port.OpenedBy + " 以同样的参数（" + OpenText(call) +
                "）打开，没有再次执行，结果 0");
            return answer;
        }
        if (call.Call == Link::TCall::OpenPort && others) {
            const std::string why = "端口已由 " + Port.OpenedBy + " 以 " + OpenText(*Port.Opened) +
                                    " 打开，来自 " + Peer.Address + " 的 OpenPort（" + OpenText(call) +
                                    "）没有执行";
            Log(why);
            answer.Answer.Result = IcdllCodes::PortHeldByOthers;
            Link::PutWhy(answer.Answer.Buffer, why);
            return answer;
        }
        if (call.Call == Link::TCall::ClosePort && holder && others) {
            Port.Holders.erase(Peer.Serial);
            Log("调用 ClosePort" + from + "，另有 " + std::to_string(Port.Holders.size()) +
                " 个客户端打开着端口，端口保持打开");
            return answer;
        }
        if (call.Call != Link::TCall::OpenPort && others && !holder)
            return NotExecuted(Peer, Request,
                               "这个客户端没有打开端口，端口由 " + Port.OpenedBy + " 以 " +
                                   OpenText(*Port.Opened) + " 打开");
        answer.Answer = Link::Execute(Library, call);
        if (call.Call == Link::TCall::OpenPort) {
            Port = {};
            if (answer.Answer.Result == ICDLL_OK) Port = {call, Peer.Address, {{Peer.Serial, Peer.Address}}};
        } else if (call.Call == Link::TCall::ClosePort) {
            Port = {};
        }
        Log("调用 " + name + from + "，结果 " + std::to_string(answer.Answer.Result));
        return answer;
    }

    // The call is over: its outcome kept for its client, its answer sent.
    void Finished(const TPeerPtr& Peer, const Link::TRequestMessage& Request,
                  const Link::TAnswerMessage& Answer) {
        if (TClientOutcomes::TClient* client = Outcomes.Find(Request.Client);
            client != nullptr && Request.Id > client->Forgotten)
            client->Keep(Request.Id, {Answer.Status, Answer.Answer});
        this->Answer(Peer, Answer);
    }

    void Answer(const TPeerPtr& Peer, const Link::TAnswerMessage& Answer) {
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
                        Close(Peer, "调用的应答没有送达 " + Peer->Address + ": " + ErrorText(Error), "");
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
                  "客户端 " + Peer->Address + " 没有完成握手就断开了" +
                      (left ? "" : ": " + ErrorText(Error)) + "（两边的密钥不同时如此），没有执行任何调用",
                  "meeting-left");
        else
            Close(Peer, "客户端 " + Peer->Address + " 已断开" + (left ? "" : ": " + ErrorText(Error)), "");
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
        // The port stays as it is: the connection no longer holds it.
        Worker.Post([self = shared_from_this(), serial = Peer->Serial] { self->Port.Holders.erase(serial); });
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
    : FState(std::make_shared<TState>(std::move(Library), Key, Limits, std::move(Log))) {}

THostServer::~THostServer() {
    Stop();
    // Anything Run left: connections closed, and the handlers that hold them dropped with the context.
    for (const TPeerPtr& p : FState->Peers) {
        std::error_code ignored;
        p->Closed = true;
        p->Socket.close(ignored);
    }
    FState->Peers.clear();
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
