#include "client/PmsConnection.h"

#include "base/ErrorText.h"

namespace {
// Answers are small documents; the limit only stops a stream that never sends a NUL.
constexpr std::size_t MaxAnswerLength = 1024 * 1024;
}  // namespace

asio::ip::tcp::endpoint ResolvePmsEndpoint(asio::io_context& Context, const std::string& Host,
                                           std::uint16_t Port) {
    asio::ip::tcp::resolver resolver(Context);
    asio::error_code ec;
    const auto results = resolver.resolve(Host, std::to_string(Port), ec);
    if (ec || results.empty()) {
        throw EPmsError("无法解析主机名“" + Host + "”: " + (ec ? ErrorText(ec) : "它没有地址"));
    }
    return *results.begin();
}

TPmsConnection::TPmsConnection(asio::io_context& Context, const asio::ip::tcp::endpoint& Endpoint,
                               TTimeout Timeout)
    : FContext(Context), FSocket(Context), FEndpoint(Endpoint), FTimeout(Timeout), FFramer(MaxAnswerLength) {
    asio::error_code result = asio::error::would_block;
    bool done = false;
    FSocket.async_connect(Endpoint, [&](const asio::error_code& ec) {
        result = ec;
        done = true;
    });
    RunUntilDone(done);
    if (result) throw EPmsError("无法连接 " + Where() + ": " + ErrorText(result));
}

void TPmsConnection::Send(std::string_view Document) {
    const std::string framed = FrameMessage(Document);
    asio::error_code result;
    bool done = false;
    asio::async_write(FSocket, asio::buffer(framed), [&](const asio::error_code& ec, std::size_t) {
        result = ec;
        done = true;
    });
    RunUntilDone(done);
    if (result) throw EPmsError("无法把请求发送到 " + Where() + ": " + ErrorText(result));
}

std::string TPmsConnection::Receive() {
    std::string answer;
    char chunk[4096];
    for (;;) {
        switch (FFramer.Next(answer)) {
            case TMessageFramer::TResult::Ready:
                return answer;
            case TMessageFramer::TResult::TooLong:
                throw EPmsError("来自 " + Where() + " 的应答在 " + std::to_string(MaxAnswerLength) +
                                " 个字节内没有结束符 NUL");
            case TMessageFramer::TResult::NeedMore:
                break;
        }
        asio::error_code result;
        std::size_t received = 0;
        bool done = false;
        FSocket.async_read_some(asio::buffer(chunk), [&](const asio::error_code& ec, std::size_t n) {
            result = ec;
            received = n;
            done = true;
        });
        RunUntilDone(done);
        FFramer.Append(std::string_view(chunk, received));
        if (result == asio::error::eof || result == asio::error::connection_reset) {
            throw ENoAnswer(Where() + " 没有应答就关闭了连接");
        }
        if (result) throw EPmsError("无法读取 " + Where() + " 的应答: " + ErrorText(result));
    }
}

void TPmsConnection::RunUntilDone(const bool& Done) {
    FContext.restart();
    FContext.run_for(FTimeout);
    if (Done) return;
    // Timed out: closing cancels the operation, whose handler then runs with operation_aborted.
    asio::error_code ignored;
    FSocket.close(ignored);
    FContext.restart();
    FContext.run();
    throw EPmsError(Where() + " 在 " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(FTimeout).count()) +
                    " 秒内没有响应");
}

std::string TPmsConnection::Where() const {
    return FEndpoint.address().to_string() + ":" + std::to_string(FEndpoint.port());
}
