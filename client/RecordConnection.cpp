#include "client/RecordConnection.h"

#include "base/ErrorText.h"

namespace {

using TClock = TRecordConnection::TClock;

// Runs Context until Done or Deadline; at the deadline Cancel stops the operation, whose handler then runs.
// Whether the operation had finished by then.
template <class TCancel>
bool RunUntil(asio::io_context& Context, const bool& Done, TClock::time_point Deadline, TCancel&& Cancel) {
    Context.restart();
    Context.run_until(Deadline);
    if (Done) return true;
    Cancel();
    Context.restart();
    Context.run();
    return false;
}

std::string Text(const asio::ip::tcp::endpoint& Endpoint) {
    const std::string address = Endpoint.address().to_string();
    return (Endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(Endpoint.port());
}

std::string Seconds(TClock::time_point Deadline, TClock::time_point Start) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Deadline - Start).count());
}

}  // namespace

TRecordConnection::TRecordConnection(asio::io_context& Context, asio::ip::tcp::socket Socket,
                                     asio::ip::tcp::endpoint Peer)
    : FContext(Context), FSocket(std::move(Socket)), FPeer(std::move(Peer)) {
    // Records are small and each goes out on its own: none waits for the peer to acknowledge the last.
    asio::error_code ignored;
    FSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

TRecordConnection TRecordConnection::Connect(asio::io_context& Context,
                                             const asio::ip::tcp::endpoint& Endpoint,
                                             TClock::time_point Deadline) {
    asio::ip::tcp::socket socket(Context);
    asio::error_code result;
    bool done = false;
    const TClock::time_point start = TClock::now();
    socket.async_connect(Endpoint, [&](const asio::error_code& ec) {
        result = ec;
        done = true;
    });
    if (!RunUntil(Context, done, Deadline, [&] { socket.close(result); }))
        throw EPmsError(Text(Endpoint) + " 在 " + Seconds(Deadline, start) + " 秒内没有接受连接");
    if (result) throw EPmsError("无法连接 " + Text(Endpoint) + ": " + ErrorText(result));
    return TRecordConnection(Context, std::move(socket), Endpoint);
}

TRecordConnection TRecordConnection::Accept(
    asio::io_context& Context, const asio::ip::tcp::endpoint& Endpoint, TClock::time_point Deadline,
    const std::function<void(const asio::ip::tcp::endpoint&)>& Listening) {
    asio::ip::tcp::acceptor acceptor(Context);
    asio::error_code result;
    acceptor.open(Endpoint.protocol(), result);
    if (!result) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), result);
    if (!result) acceptor.bind(Endpoint, result);
    if (!result) acceptor.listen(1, result);
    if (result) throw EPmsError("无法在 " + Text(Endpoint) + " 上监听: " + ErrorText(result));
    Listening(acceptor.local_endpoint());

    asio::ip::tcp::socket socket(Context);
    asio::ip::tcp::endpoint peer;
    bool done = false;
    const TClock::time_point start = TClock::now();
    acceptor.async_accept(socket, peer, [&](const asio::error_code& ec) {
        result = ec;
        done = true;
    });
    if (!RunUntil(Context, done, Deadline, [&] { acceptor.close(result); }))
        throw EPmsError(Seconds(Deadline, start) + " 秒内没有连接到 " + Text(acceptor.local_endpoint()));
    if (result) throw EPmsError("无法接受连接: " + ErrorText(result));
    return TRecordConnection(Context, std::move(socket), peer);
}

void TRecordConnection::Send(std::string_view Bytes, TClock::time_point Deadline) {
    asio::error_code result;
    bool done = false;
    asio::async_write(FSocket, asio::buffer(Bytes.data(), Bytes.size()),
                      [&](const asio::error_code& ec, std::size_t) {
                          result = ec;
                          done = true;
                      });
    if (!RunUntil(FContext, done, Deadline, [&] { FSocket.close(result); }))
        throw EPmsError(Peer() + " 没有及时收下发出的记录");
    if (result) throw EPmsError("无法向 " + Peer() + " 发送: " + ErrorText(result));
}

std::string TRecordConnection::Receive(TClock::time_point Deadline) {
    char chunk[4096];
    asio::error_code result;
    std::size_t received = 0;
    bool done = false;
    FSocket.async_read_some(asio::buffer(chunk), [&](const asio::error_code& ec, std::size_t n) {
        result = ec;
        received = n;
        done = true;
    });
    asio::error_code ignored;
    RunUntil(FContext, done, Deadline, [&] { FSocket.cancel(ignored); });
    if (result == asio::error::operation_aborted) return {};
    if (result == asio::error::eof || result == asio::error::connection_reset)
        throw ENoAnswer(Peer() + " 关闭了连接");
    if (result) throw EPmsError("无法从 " + Peer() + " 读取: " + ErrorText(result));
    return std::string(chunk, received);
}

std::string TRecordConnection::Peer() const {
    return Text(FPeer);
}
