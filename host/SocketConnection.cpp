#include "host/SocketConnection.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/DateTime.h"
#include "base/ErrorText.h"
#include "base/SocketWait.h"
#include "host/WriteLog.h"

namespace {

// Why a connection ended while it waited for a message.
enum class TReadEnd {
    Closed,           // the peer closed between messages: nothing was asked
    ClosedInMessage,  // the peer closed with part of a message sent
    TooLong,
    TimedOut,  // a begun message did not arrive whole in time
    Failed,    // the connection failed
};

class EReadEnded : public std::runtime_error {
public:
    EReadEnded(TReadEnd End, const std::string& What) : std::runtime_error(What), End(End) {}
    const TReadEnd End;
};

// Logs Line, or counts it for the next one of its kind.
void LogOnce(TRateLimitedLine& Lines, const std::string& Line) {
    if (auto line = Lines.Note("", Line)) WriteLog(*line);
}

bool Again(const asio::error_code& Error) {
    return Error == asio::error::would_block || Error == asio::error::try_again ||
           Error == asio::error::interrupted;
}

}  // namespace

TSocketConnection::TSocketConnection(std::shared_ptr<asio::io_context> Io, asio::ip::tcp::socket Socket,
                                     std::string Peer, std::shared_ptr<TListenerTerms> Terms,
                                     std::shared_ptr<TConnectionRegistry> Registry)
    : FPeer(std::move(Peer)),
      FTerms(std::move(Terms)),
      FRegistry(std::move(Registry)),
      FIo(std::move(Io)),
      FSocket(std::move(Socket)),
      FHandle(FSocket.native_handle()),
      FFramer(FTerms->Settings.MakeFramer()) {
    // Reads and writes never block: the waits have their limits.
    asio::error_code ignored;
    FSocket.non_blocking(true, ignored);
    // Each write is a whole answer and goes out at once: a protocol that answers several requests on one
    // connection (the lock records) does not wait for the peer to acknowledge the answer before.
    FSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

// The socket goes before its context.
TSocketConnection::~TSocketConnection() {
    asio::error_code ignored;
    FSocket.close(ignored);
}

void TSocketConnection::Serve() {
    const TActiveWork work;
    try {
        FSession = FTerms->Settings.Handler->Open(*this, FTerms->Memo);
    } catch (const std::exception& e) {
        WriteLog("与 " + FPeer + " 的连接无法开始: " + e.what());
    }
    try {
        while (FSession) {
            const std::optional<std::string> message = ReadMessage();
            // A connection shut down to make room may still read what had come: it is not handled.
            if (!message || !FRegistry->BeginMessage(*this)) break;
            bool goOn = false;
            try {
                const TRequestScope scope(*this);
                goOn = FSession->Message(*message);
            } catch (...) {  // the session has said what went wrong
            }
            FTurns->Reset();
            // Until it has closed, one that does not go on counts as handling, its answer (if any) out.
            if (!goOn || Stopping() || !FRegistry->EndMessage(*this)) break;
        }
    } catch (const EReadEnded& e) {
        // Said by whoever closed it, when the listener stops or the connection made room.
        if (!Stopping() && !FRegistry->Evicted(*this)) {
            switch (e.End) {
                case TReadEnd::Closed:
                    break;
                case TReadEnd::ClosedInMessage:
                    LogOnce(FTerms->CutOff, e.what());
                    break;
                case TReadEnd::TooLong:
                    LogOnce(FTerms->TooLong, e.what());
                    break;
                case TReadEnd::TimedOut:
                    LogOnce(FTerms->TimedOut, e.what());
                    break;
                case TReadEnd::Failed:
                    LogOnce(FTerms->Failed, e.what());
                    break;
            }
        }
    } catch (...) {  // a session's wake that failed has said why
    }
    FSession.reset();  // before the socket closes: a session's own threads may still write
    FRegistry->Closed(*this);
}

// Between messages it waits without a time limit (but for the session's wake); once the first byte of a
// message has come, the rest must come within the request limit.
std::optional<std::string> TSocketConnection::ReadMessage() {
    std::string message;
    std::optional<TClock::time_point> deadline;
    // The first look is a read: a request has mostly arrived by the time its connection is served.
    bool waitFirst = false;
    for (;;) {
        switch (FFramer->Next(message)) {
            case TFramer::TResult::Ready:
                FMessageEnd = TClock::now();
                TakeIn();  // an end of the stream that came with the message is a half-close
                return message;
            case TFramer::TResult::TooLong:
                throw EReadEnded(TReadEnd::TooLong, "来自 " + FPeer + " 的请求超过 " +
                                                        std::to_string(FFramer->MaxLength()) +
                                                        " 字节仍没有结束，连接已关闭");
            case TFramer::TResult::NeedMore:
                break;
        }
        if (!deadline && FFramer->Pending() > 0) {
            deadline = TClock::now() + FTerms->Settings.RequestTimeout;
            FRegistry->SetBegun(*this);
        }
        if (!FFailure.empty()) throw EReadEnded(TReadEnd::Failed, "与 " + FPeer + " 的连接出错: " + FFailure);
        if (FEnded) {
            if (FFramer->Pending() == 0) throw EReadEnded(TReadEnd::Closed, "");
            throw EReadEnded(TReadEnd::ClosedInMessage, FPeer + " 在请求结束前关闭了连接（已收到 " +
                                                            std::to_string(FFramer->Pending()) + " 字节）");
        }
        const auto now = TClock::now();
        if (deadline && now >= *deadline)
            throw EReadEnded(TReadEnd::TimedOut,
                             "来自 " + FPeer + " 的请求没有在 " +
                                 SecondsText(FTerms->Settings.RequestTimeout) + " 秒内收全（已收到 " +
                                 std::to_string(FFramer->Pending()) + " 字节），连接已关闭");
        const TClock::time_point wake = FSession->WakeAt();
        if (wake <= now) {
            if (!FSession->Wake()) return std::nullopt;
            continue;
        }
        if (waitFirst) {
            const TClock::time_point until = deadline ? std::min(*deadline, wake) : wake;
            const auto wait = until == TClock::time_point::max()
                                  ? std::chrono::milliseconds(-1)
                                  : std::chrono::ceil<std::chrono::milliseconds>(until - now);
            if (Os::WaitSocket(static_cast<Os::TSocketHandle>(FHandle), false, wait) ==
                Os::TSocketWait::Failed)
                throw EReadEnded(TReadEnd::Failed, "与 " + FPeer + " 的连接出错");
        }
        TakeIn();  // until nothing more has come: the next look waits first
        waitFirst = true;
    }
}

void TSocketConnection::TakeIn() const {
    // Not beyond the framer's limit, whose next look then ends the connection.
    while (!FEnded && FFailure.empty() && FFramer->Pending() <= FFramer->MaxLength()) {
        char buffer[4096];
        asio::error_code error;
        const std::size_t received = FSocket.receive(asio::buffer(buffer), 0, error);
        if (received > 0) {
            FFramer->Append(std::string_view(buffer, received));
            if (received < sizeof buffer) return;
        } else if (error == asio::error::eof) {
            FEnded = TClock::now();
        } else if (Again(error)) {
            return;
        } else {
            FFailure = ErrorText(error);
        }
    }
}

bool TSocketConnection::PeerGone() const {
    if (FTurns->WasCut()) return true;
    TakeIn();
    // A reset, or an end that came later than a half-close right after the request would.
    return !FFailure.empty() || (FEnded && *FEnded - FMessageEnd > FTerms->Settings.HalfCloseGrace);
}

void TSocketConnection::Write(std::string_view Bytes) {
    FRegistry->Answering(*this);
    const TLock lock(FWriteMutex);
    Send(Bytes);
}

void TSocketConnection::Send(std::string_view Bytes) {
    const auto deadline = TClock::now() + FTerms->Settings.WriteTimeout;
    while (!Bytes.empty()) {
        asio::error_code error;
        const std::size_t sent = FSocket.send(asio::buffer(Bytes.data(), Bytes.size()), 0, error);
        if (sent > 0) {
            Bytes.remove_prefix(sent);
            continue;
        }
        if (error && !Again(error)) throw std::runtime_error("发送响应失败: " + ErrorText(error));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0 ||
            Os::WaitSocket(static_cast<Os::TSocketHandle>(FHandle), true, left) == Os::TSocketWait::TimedOut)
            throw std::runtime_error("发送响应失败: PMS 在 " +
                                     std::to_string(FTerms->Settings.WriteTimeout.count()) +
                                     " 毫秒内没有接收应答");
    }
}

void TSocketConnection::Shutdown() {
    Os::ShutdownSocket(static_cast<Os::TSocketHandle>(FHandle));
}

void TSocketConnection::Close() {
    asio::error_code ignored;
    FSocket.close(ignored);
}
