#include "link/RemoteEncoder.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "base/ErrorText.h"
#include "link/LinkSession.h"

namespace {

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

// Times the host may close a new link during the meeting (it makes room for others under a flood of
// connections) before a call gives up; nothing has been sent then, so trying again is safe.
constexpr int MeetingAttempts = 3;
// How often a wait looks whether it is to end before its deadline.
constexpr auto CancelCheck = std::chrono::milliseconds(50);
// Lost calls asked about at once; beyond, the oldest is given up as unknowable.
constexpr std::size_t MaxPending = 256;

// The host's addresses, or an error. A name's lookup runs on a thread of its own, so that a resolver that
// hangs holds the call no longer than its deadline; the thread ends on its own when the lookup does.
tcp::resolver::results_type ResolveUntil(const TEncoderHostAddress& Address, TClock::time_point Deadline,
                                         std::error_code& Error) {
    struct TShared {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Finished = false;
        std::error_code Error;
        tcp::resolver::results_type Results;
    };
    const auto shared = std::make_shared<TShared>();
    std::thread([shared, host = Address.Host, port = std::to_string(Address.Port)] {
        asio::io_context io;
        tcp::resolver resolver(io);
        std::error_code error;
        auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, error);
        const std::lock_guard lock(shared->Mutex);
        shared->Error = error;
        shared->Results = std::move(results);
        shared->Finished = true;
        shared->Done.notify_all();
    }).detach();
    std::unique_lock lock(shared->Mutex);
    if (!shared->Done.wait_until(lock, Deadline, [&] { return shared->Finished; })) {
        Error = std::make_error_code(std::errc::timed_out);
        return {};
    }
    Error = shared->Error;
    return shared->Results;
}

}  // namespace

std::string TEncoderHostAddress::Text() const {
    const bool ipv6 = Host.find(':') != std::string::npos;
    return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

std::optional<TEncoderHostAddress> ParseEncoderHost(const std::string& Text) {
    TEncoderHostAddress address;
    std::string port;
    if (!Text.empty() && Text.front() == '[') {
        const std::size_t close = Text.find(']');
        if (close == std::string::npos || close == 1) return std::nullopt;
        address.Host = Text.substr(1, close - 1);
        const std::string rest = Text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else if (std::count(Text.begin(), Text.end(), ':') == 1) {
        const std::size_t colon = Text.find(':');
        address.Host = Text.substr(0, colon);
        port = Text.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    } else {
        address.Host = Text;  // a name, an IPv4 address or a bare IPv6 address
    }
    if (address.Host.empty() || address.Host.find_first_of(" \t[]") != std::string::npos) return std::nullopt;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const int number = std::stoi(port);
        if (number < 1 || number > 65535) return std::nullopt;
        address.Port = static_cast<std::uint16_t>(number);
    }
    return address;
}

// The connection to the host and its session. Used by one thread at a time: the caller's under the
// encoder's mutex, or the asking thread; but for Cancelled, which the encoder sets to end the waits.
struct TRemoteEncoder::TLink {
    asio::io_context Io;
    tcp::socket Socket{Io};
    std::optional<Link::TSession> Session;
    std::string Run;             // the host's run that the session belongs to
    std::string PendingProof;    // sent with the first request of a new session
    TClock::time_point Origin;   // the session's clock starts here
    std::uint64_t Meetings = 0;  // sessions made on this link so far
    std::atomic<bool> Cancelled{false};

    void Drop() {
        asio::error_code ignored;
        Socket.close(ignored);
        Session.reset();
        PendingProof.clear();
    }

    // Runs the operation that Start begins until it completes, Deadline comes or the link is cancelled;
    // then the socket is closed (which ends the operation) and the result is timed_out.
    template <class TStart>
    std::error_code Await(TClock::time_point Deadline, TStart Start) {
        std::optional<std::error_code> result;
        Start([&result](const std::error_code& Error, auto&&...) { result = Error; });
        Io.restart();
        while (!result && !Cancelled && TClock::now() < Deadline)
            Io.run_one_until(std::min(Deadline, TClock::now() + CancelCheck));
        if (result) return *result;
        asio::error_code ignored;
        Socket.close(ignored);
        Io.restart();
        Io.run();  // the ended operation's handler, at once
        return std::make_error_code(std::errc::timed_out);
    }

    std::error_code Write(TClock::time_point Deadline, const std::string& Bytes) {
        return Await(Deadline, [&](auto Done) { asio::async_write(Socket, asio::buffer(Bytes), Done); });
    }

    std::error_code Read(TClock::time_point Deadline, std::string& Bytes, std::size_t Size) {
        Bytes.assign(Size, '\0');
        return Await(Deadline, [&](auto Done) { asio::async_read(Socket, asio::buffer(Bytes), Done); });
    }

    // Whether the host has closed the link (or sent what it never sends unasked) since the last answer.
    bool Lost() {
        asio::error_code error;
        Socket.non_blocking(true, error);
        char byte;
        Socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
        return error != asio::error::would_block;
    }
};

// How one request went: whether it went out (it may have arrived then), and its answer when one came.
struct TRemoteEncoder::TExchanged {
    bool Sent = false;
    std::optional<Link::TAnswerMessage> Answer;
    std::string Why;  // when no answer came
};

void TLostCall::WhenKnown(std::function<void(const TLostOutcome&)> Then) {
    TLock lock(FMutex);
    if (!FOutcome) {
        FThen.push_back(std::move(Then));
        return;
    }
    const TLostOutcome outcome = *FOutcome;
    lock.unlock();
    Then(outcome);
}

void TLostCall::Settle(const TLostOutcome& Outcome) {
    std::vector<std::function<void(const TLostOutcome&)>> then;
    {
        const TLock lock(FMutex);
        if (FOutcome) return;
        FOutcome = Outcome;
        then.swap(FThen);
    }
    for (const auto& t : then) t(Outcome);
}

TRemoteEncoder::TRemoteEncoder(TEncoderHostAddress Address, const TEncoderKey& Key,
                               std::chrono::milliseconds Limit,
                               std::function<void(const std::string&)> Trouble)
    : TRemoteEncoder(std::move(Address), Key, Limit, TNotes{.Trouble = std::move(Trouble)}) {}

TRemoteEncoder::TRemoteEncoder(TEncoderHostAddress Address, const TEncoderKey& Key,
                               std::chrono::milliseconds Limit, TNotes Notes)
    : FAddress(std::move(Address)),
      FKey(Key),
      FLimit(Limit),
      FNotes(std::move(Notes)),
      FClient(Link::NewClientId()),
      FHost("发卡器主机 " + FAddress.Text()),
      FAskLink(std::make_unique<TLink>()) {}

TRemoteEncoder::~TRemoteEncoder() {
    std::vector<TPending> left;
    std::thread asker;
    {
        const TLock lock(FAskMutex);
        FStopping = true;
        FAskLink->Cancelled = true;
        FAskWake.notify_all();
        asker = std::move(FAsker);
        left.swap(FPending);
    }
    if (asker.joinable()) asker.join();
    for (const TPending& pending : left)
        Settle(pending, {.Kind = TLostOutcome::Unknowable, .Why = "程序停止时主机还没有答复"});
}

std::string TRemoteEncoder::LastTrouble() const {
    const TLock lock(FMutex);
    return FLastTrouble;
}

bool TRemoteEncoder::PortOpen() const {
    const TLock lock(FMutex);
    return FOpened && FLink && FLink->Session && FOpened->Meeting == FLink->Meetings && FOpenAnswered;
}

std::string TRemoteEncoder::LastOpenProblem() const {
    const TLock lock(FMutex);
    return FLastOpenProblem;
}

namespace {

std::string Reason(const std::error_code& Error) {
    if (Error == std::errc::timed_out) return "超时";
    if (Error == asio::error::eof) return "对方关闭了连接";
    return ErrorText(Error);
}

}  // namespace

bool TRemoteEncoder::Meet(TLink& Connection, TClock::time_point Deadline, std::string& Why) const {
    for (int attempt = 1;; ++attempt) {
        std::error_code error;
        const auto endpoints = ResolveUntil(FAddress, Deadline, error);
        if (error) {
            Why = FHost + " 的地址无法解析: " + Reason(error);
            return false;
        }
        error = Connection.Await(Deadline,
                                 [&](auto Done) { asio::async_connect(Connection.Socket, endpoints, Done); });
        if (error) {
            Why = FHost + " 无法连接: " + Reason(error);
            Connection.Drop();
            return false;
        }
        Connection.Socket.set_option(tcp::no_delay(true), error);  // each message goes out whole at once
        Link::TClientHandshake meeting(FKey);
        std::string start, rest;
        error = Connection.Write(Deadline, meeting.Hello());
        if (!error) error = Connection.Read(Deadline, start, Link::VersionSize);
        if (!error) {
            if (const std::optional<int> version = Link::OtherVersion(start)) {
                Why = FHost + " 使用发卡器链路第 " + std::to_string(*version) + " 版，本程序是第 " +
                      std::to_string(Link::Version) +
                      " 版：请把 keybridge、encbench 和 encoder-host 换成同一版本";
                Connection.Drop();
                return false;
            }
            error = Connection.Read(Deadline, rest, Link::ReplySize - Link::VersionSize);
        }
        if (error) {
            Connection.Drop();
            if (error != std::errc::timed_out && attempt < MeetingAttempts && TClock::now() < Deadline)
                continue;
            Why = FHost + " 没有完成握手: " + Reason(error) +
                  (error == asio::error::eof ? "（连接数已满，或者它是另一版本的 encoder-host）" : "");
            return false;
        }
        Connection.Session = meeting.Finish(start + rest, Connection.PendingProof, Connection.Run);
        if (!Connection.Session) {
            Why = FHost + " 没有证明它持有同一把密钥（两边的密钥文件不同？），连接已关闭";
            Connection.Drop();
            return false;
        }
        Connection.Origin = TClock::now();
        ++Connection.Meetings;
        return true;
    }
}

TRemoteEncoder::TExchanged TRemoteEncoder::Exchange(TLink& Connection, TClock::time_point Deadline,
                                                    const Link::TCallRequest& Request,
                                                    std::uint64_t Id) const {
    TExchanged result;
    const std::string call = Link::CallName(Request.Call);
    Link::TRequestMessage message{.Client = FClient, .Id = Id, .Request = Request};
    // Floored, so that the host's end of the limit never comes after this end's; a meeting that ended
    // past the deadline gives the call no time at all.
    message.StartBy = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Connection.Origin).count()));
    const std::string bytes = Connection.PendingProof + Connection.Session->Send.Seal(Link::Encode(message));
    Connection.PendingProof.clear();
    result.Sent = true;
    std::error_code error = Connection.Write(Deadline, bytes);
    if (error) {
        result.Why = FHost + " 的连接中断，" + call + " 可能没有送达，不重发: " + Reason(error);
        return result;
    }
    std::string header, sealed, text;
    error = Connection.Read(Deadline, header, Link::FrameHeaderSize);
    const std::size_t length =
        error ? 0 : Link::SealedLength(reinterpret_cast<const unsigned char*>(header.data()));
    if (!error && length == 0) error = std::make_error_code(std::errc::bad_message);
    if (!error) error = Connection.Read(Deadline, sealed, length);
    if (error) {
        result.Why = FHost + " 没有应答 " + call + "，不重发: " + Reason(error);
        return result;
    }
    if (Connection.Session->Receive.Open(sealed, text))
        result.Answer = Link::DecodeAnswer(text, Request.Call, Id);
    if (!result.Answer) result.Why = FHost + " 对 " + call + " 的应答无效，连接已关闭，不重发";
    return result;
}

std::optional<Link::TCallAnswer> TRemoteEncoder::Call(const Link::TCallRequest& Request,
                                                      std::shared_ptr<TLostCall>* Lost) {
    if (Lost != nullptr) Lost->reset();
    const TLock lock(FMutex);
    const auto deadline = TClock::now() + FLimit;
    const std::string call = Link::CallName(Request.Call);
    if (!FLink) FLink = std::make_unique<TLink>();
    TLink& link = *FLink;

    // A call that failed: the link goes with it, but for one the host answered as not executed.
    const auto fail = [&](const std::string& Why, bool Drop = true)
                          REQUIRES(FMutex) -> std::optional<Link::TCallAnswer> {
        if (Drop) link.Drop();
        FLastTrouble = Why;
        if (Request.Call == Link::TCall::OpenPort) FLastOpenProblem = Why;
        if (FNotes.Trouble) FNotes.Trouble(FLastTrouble);
        return std::nullopt;
    };

    if (Request.Call == Link::TCall::ClosePort) FOpened.reset();  // whatever becomes of the call
    std::string why;
    if (link.Session && link.Lost()) link.Drop();  // closed while idle: nothing was sent, so connect again
    if (!link.Session && !Meet(link, deadline, why)) {
        if (Request.Call == Link::TCall::OpenPort) FOpened = TOpened{Request, 0};
        return fail(why);
    }

    // The host ties the port to the link: a new one joins it as it was opened before the call goes out
    // (joining is no card operation, so doing it again writes, reads or erases nothing). On a host started
    // again since, this opens it.
    if (FOpened && FOpened->Meeting != link.Meetings && Request.Call != Link::TCall::OpenPort) {
        const TExchanged opened = Exchange(link, deadline, FOpened->Request, ++FNextId);
        if (!opened.Answer) return fail(opened.Why);
        FOpened->Meeting = link.Meetings;
        FOpenAnswered =
            opened.Answer->Status == Link::TStatus::Executed && opened.Answer->Answer.Result == ICDLL_OK;
        if (FOpenAnswered) FLastOpenProblem.clear();
        if (!FOpenAnswered) {
            const std::string refused = opened.Answer->Status == Link::TStatus::Executed
                                            ? "结果 " + std::to_string(opened.Answer->Answer.Result)
                                            : "没有执行";
            if (FNotes.Trouble)
                FNotes.Trouble(FHost + " 的新连接没有重新打开端口（" + refused +
                               "）: " + Link::GetWhy(opened.Answer->Answer.Buffer));
        }
    }

    const std::uint64_t id = ++FNextId;
    const TExchanged exchanged = Exchange(link, deadline, Request, id);
    // An open that the host did not answer is wanted all the same: the next link opens it.
    if (Request.Call == Link::TCall::OpenPort && !exchanged.Answer) FOpened = TOpened{Request, 0};
    if (!exchanged.Answer) {
        // What became of a call that changes a card is asked for; the others change nothing to record.
        const bool changes =
            Request.Call == Link::TCall::IssueCard || Request.Call == Link::TCall::CancelCard;
        if (exchanged.Sent && changes) {
            auto lost = std::make_shared<TLostCall>(Request.Call);
            if (Lost != nullptr) *Lost = lost;
            TPending pending{id, link.Run, lost};
            const TLock asking(FAskMutex);
            if (FPending.size() >= MaxPending) {
                // Settled here, outside the asking thread: it is not waiting on this one.
                const TPending oldest = FPending.front();
                FPending.erase(FPending.begin());
                Settle(oldest, {.Kind = TLostOutcome::Unknowable, .Why = "没有答复的调用太多"});
            }
            FPending.push_back(std::move(pending));
            if (!FAsker.joinable() && !FStopping) FAsker = std::thread([this] { Ask(); });
            FAskWake.notify_all();
        }
        return fail(exchanged.Why);
    }
    const Link::TAnswerMessage& answer = *exchanged.Answer;
    if (Request.Call == Link::TCall::OpenPort && answer.Status != Link::TStatus::Executed) FOpened.reset();
    if (answer.Status != Link::TStatus::Executed)
        return fail(FHost + " 没有执行 " + call + "：" + Link::GetWhy(answer.Answer.Buffer), false);
    if (Request.Call == Link::TCall::OpenPort) {
        FOpened.reset();
        FOpenAnswered = answer.Answer.Result == ICDLL_OK;
        if (FOpenAnswered) FOpened = TOpened{Request, link.Meetings};
        FLastOpenProblem = FOpenAnswered ? "" : Link::GetWhy(answer.Answer.Buffer);
    }
    FLastTrouble.clear();
    return answer.Answer;
}

void TRemoteEncoder::Ask() {
    TLink& link = *FAskLink;
    TLock lock(FAskMutex);
    while (!FStopping) {
        if (FPending.empty()) {
            link.Drop();
            FAskWake.wait(lock);
            continue;
        }
        const std::vector<TPending> pending = FPending;
        std::vector<std::pair<TPending, TLostOutcome>> settled;
        {
            const TUnlock unlocked(FAskMutex);
            settled = AskOnce(link, pending);
            for (const auto& [call, outcome] : settled) Settle(call, outcome);
        }
        std::erase_if(FPending, [&](const TPending& p) {
            return std::any_of(settled.begin(), settled.end(),
                               [&](const auto& s) { return s.first.Id == p.Id; });
        });
        if (!FPending.empty() && !FStopping) FAskWake.wait_for(lock, FNotes.AskInterval);
    }
    link.Drop();
}

std::vector<std::pair<TRemoteEncoder::TPending, TLostOutcome>> TRemoteEncoder::AskOnce(
    TLink& Connection, const std::vector<TPending>& Pending) const {
    std::vector<std::pair<TPending, TLostOutcome>> settled;
    const auto deadline = TClock::now() + FLimit;
    std::string why;
    if (Connection.Session && Connection.Lost()) Connection.Drop();
    if (!Connection.Session && !Meet(Connection, deadline, why)) return settled;  // asked again later
    for (const TPending& pending : Pending) {
        if (pending.Run != Connection.Run) {
            settled.push_back(
                {pending, {.Kind = TLostOutcome::Unknowable, .Why = "主机在答复之前重新启动过"}});
            continue;
        }
        const TExchanged asked =
            Exchange(Connection, deadline, Link::TCallRequest{.Call = Link::TCall::Outcome}, pending.Id);
        if (!asked.Answer) {
            Connection.Drop();
            break;
        }
        const Link::TAnswerMessage& answer = *asked.Answer;
        switch (answer.Status) {
            case Link::TStatus::Executed:
                if (answer.Answer.Call == pending.Lost->Call)
                    settled.push_back({pending, {.Kind = TLostOutcome::Executed, .Answer = answer.Answer}});
                else  // not this client's call of that number: the host's record is not to be trusted
                    settled.push_back(
                        {pending, {.Kind = TLostOutcome::Unknowable, .Why = "主机的记录对不上"}});
                break;
            case Link::TStatus::NotExecuted:
                settled.push_back(
                    {pending,
                     {.Kind = TLostOutcome::NotExecuted, .Why = Link::GetWhy(answer.Answer.Buffer)}});
                break;
            case Link::TStatus::Forgotten:
                settled.push_back(
                    {pending, {.Kind = TLostOutcome::Unknowable, .Why = "主机已经不记得这个调用"}});
                break;
            case Link::TStatus::UnderWay:
                break;  // asked again later
        }
    }
    return settled;
}

void TRemoteEncoder::Settle(const TPending& Pending, const TLostOutcome& Outcome) const {
    const std::string call = Link::CallName(Pending.Lost->Call);
    std::string line;
    switch (Outcome.Kind) {
        case TLostOutcome::Executed:
            line = FHost + " 答复了之前没有应答的 " + call + "：已经执行，结果 " +
                   std::to_string(Outcome.Answer.Result);
            break;
        case TLostOutcome::NotExecuted:
            line = FHost + " 答复了之前没有应答的 " + call + "：没有执行（" + Outcome.Why + "）";
            break;
        case TLostOutcome::Unknowable:
            line = FHost + " 之前没有应答的 " + call + "：" + Outcome.Why + "，结果无法得知，请读卡确认";
            break;
    }
    if (FNotes.Trouble) FNotes.Trouble(line);
    if (Outcome.Kind == TLostOutcome::Unknowable && FNotes.Unknowable) FNotes.Unknowable(line);
    Pending.Lost->Settle(Outcome);
}

TIcdllFunctions RemoteIcdll(std::shared_ptr<TRemoteEncoder> Encoder) {
    using Link::TCall;
    const auto call = [Encoder](TCall Call, std::int32_t Number, const std::uint8_t* Buffer) {
        Link::TCallRequest request{.Call = Call, .Number = Number};
        if (Buffer != nullptr) std::memcpy(request.Buffer.data(), Buffer, request.Buffer.size());
        return Encoder->Call(request);
    };
    const auto result = [](const std::optional<Link::TCallAnswer>& Answer) -> std::uint8_t {
        return Answer ? Answer->Result : std::uint8_t{ICDLL_SERIAL_ERROR};
    };
    TIcdllFunctions functions;
    functions.OpenPort = [call, result](int32_t Port, uint8_t* Path) {
        return result(call(TCall::OpenPort, Port, Path));
    };
    functions.ClosePort = [call] { call(TCall::ClosePort, 0, nullptr); };
    functions.Beep = [call] { call(TCall::Beep, 0, nullptr); };
    functions.IssueCard = [call, result](uint8_t* CardData, int32_t Mode) {
        const auto answer = call(TCall::IssueCard, Mode, CardData);
        if (answer) std::memcpy(CardData, answer->Buffer.data(), answer->Buffer.size());
        return result(answer);
    };
    functions.ReadCard = [call, result](uint8_t* Buffer, int32_t Capacity, int32_t* Number) {
        const auto answer = call(TCall::ReadCard, Capacity, nullptr);
        if (answer) {
            std::memcpy(Buffer, answer->Buffer.data(), answer->Buffer.size());
            *Number = answer->Number;
        }
        return result(answer);
    };
    functions.CancelCard = [call, result] { return result(call(TCall::CancelCard, 0, nullptr)); };
    functions.OpenProblem = [Encoder] { return Encoder->LastOpenProblem(); };
    return functions;
}
