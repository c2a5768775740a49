#include "link/RemoteEncoder.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "link/LinkSession.h"

namespace {

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

// Times the host may close a new link during the meeting (it makes room for others under a flood of
// connections) before a call gives up; nothing has been sent then, so trying again is safe.
constexpr int MeetingAttempts = 3;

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

// The connection to the host and its session. Used under the encoder's mutex only.
struct TRemoteEncoder::TLink {
    asio::io_context Io;
    tcp::socket Socket{Io};
    std::optional<Link::TSession> Session;
    std::string Run;           // the host's run that the session belongs to
    std::string PendingProof;  // sent with the first request of a new session

    void Drop() {
        asio::error_code ignored;
        Socket.close(ignored);
        Session.reset();
        PendingProof.clear();
    }

    // Runs the operation that Start begins until it completes or Deadline comes; at the deadline the
    // socket is closed (which ends the operation) and the result is timed_out.
    template <class TStart>
    std::error_code Await(TClock::time_point Deadline, TStart Start) {
        std::optional<std::error_code> result;
        Start([&result](const std::error_code& Error, auto&&...) { result = Error; });
        Io.restart();
        Io.run_until(Deadline);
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

TRemoteEncoder::TRemoteEncoder(TEncoderHostAddress Address, const TEncoderKey& Key,
                               std::chrono::milliseconds Limit,
                               std::function<void(const std::string&)> Trouble)
    : FAddress(std::move(Address)), FKey(Key), FLimit(Limit), FTrouble(std::move(Trouble)) {}

TRemoteEncoder::~TRemoteEncoder() = default;

std::string TRemoteEncoder::LastTrouble() const {
    const TLock lock(FMutex);
    return FLastTrouble;
}

namespace {

std::string Reason(const std::error_code& Error) {
    if (Error == std::errc::timed_out) return "超时";
    if (Error == asio::error::eof) return "对方关闭了连接";
    return Error.message();
}

}  // namespace

std::optional<Link::TCallAnswer> TRemoteEncoder::Call(const Link::TCallRequest& Request) {
    const TLock lock(FMutex);
    const auto deadline = TClock::now() + FLimit;
    const std::string host = "发卡器主机 " + FAddress.Text();
    if (!FLink) FLink = std::make_unique<TLink>();
    TLink& link = *FLink;

    const auto fail = [&](const std::string& Why) REQUIRES(FMutex) -> std::optional<Link::TCallAnswer> {
        link.Drop();
        FLastTrouble = Why;
        if (FTrouble) FTrouble(FLastTrouble);
        return std::nullopt;
    };

    if (link.Session && link.Lost()) link.Drop();  // closed while idle: nothing was sent, so connect again
    for (int attempt = 1; !link.Session; ++attempt) {
        std::error_code error;
        const auto endpoints = ResolveUntil(FAddress, deadline, error);
        if (error) return fail(host + " 的地址无法解析: " + Reason(error));
        error = link.Await(deadline, [&](auto Done) { asio::async_connect(link.Socket, endpoints, Done); });
        if (error) return fail(host + " 无法连接: " + Reason(error));
        link.Socket.set_option(tcp::no_delay(true), error);  // each message goes out whole at once
        Link::TClientHandshake meeting(FKey);
        std::string reply;
        error = link.Write(deadline, meeting.Hello());
        if (!error) error = link.Read(deadline, reply, Link::ReplySize);
        if (error) {
            link.Drop();
            if (error != std::errc::timed_out && attempt < MeetingAttempts && TClock::now() < deadline)
                continue;
            return fail(host + " 没有完成握手: " + Reason(error));
        }
        link.Session = meeting.Finish(reply, link.PendingProof, link.Run);
        if (!link.Session)
            return fail(host + " 没有证明它持有同一把密钥（两边的密钥文件不同？），连接已关闭");
    }

    // A host started again since the port was opened has it closed: it is opened as it was before the
    // call goes out (opening is no card operation, so doing it again writes, reads or erases nothing).
    if (FOpened && FOpened->Run != link.Run && Request.Call != Link::TCall::OpenPort) {
        std::string why;
        const std::optional<Link::TCallAnswer> opened = Exchange(link, deadline, FOpened->Request, why);
        if (!opened) return fail(why);
        FOpened->Run = link.Run;
        if (FTrouble) FTrouble(host + " 重新启动过，端口已重新打开，结果 " + std::to_string(opened->Result));
    }

    std::string why;
    const std::optional<Link::TCallAnswer> answer = Exchange(link, deadline, Request, why);
    if (!answer) return fail(why);
    if (Request.Call == Link::TCall::OpenPort && answer->Result == ICDLL_OK)
        FOpened = TOpened{Request, link.Run};
    else if (Request.Call == Link::TCall::ClosePort)
        FOpened.reset();
    FLastTrouble.clear();
    return answer;
}

std::optional<Link::TCallAnswer> TRemoteEncoder::Exchange(TLink& Connection, TClock::time_point Deadline,
                                                          const Link::TCallRequest& Request,
                                                          std::string& Why) {
    const std::string host = "发卡器主机 " + FAddress.Text();
    const std::string call = Link::CallName(Request.Call);
    const std::string request =
        Connection.PendingProof + Connection.Session->Send.Seal(Link::Encode(Request));
    Connection.PendingProof.clear();
    std::error_code error = Connection.Write(Deadline, request);
    if (error) {
        Why = host + " 的连接中断，" + call + " 可能没有送达，不重发: " + Reason(error);
        return std::nullopt;
    }
    std::string header, sealed, message;
    error = Connection.Read(Deadline, header, Link::FrameHeaderSize);
    const std::size_t length =
        error ? 0 : Link::SealedLength(reinterpret_cast<const unsigned char*>(header.data()));
    if (!error && length == 0) error = std::make_error_code(std::errc::bad_message);
    if (!error) error = Connection.Read(Deadline, sealed, length);
    if (error) {
        Why = host + " 没有应答 " + call + "，不重发: " + Reason(error);
        return std::nullopt;
    }
    std::optional<Link::TCallAnswer> answer;
    if (Connection.Session->Receive.Open(sealed, message)) answer = Link::DecodeAnswer(message, Request.Call);
    if (!answer) Why = host + " 对 " + call + " 的应答无效，连接已关闭";
    return answer;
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
    return functions;
}
