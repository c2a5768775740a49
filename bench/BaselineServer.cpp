// bench-baseline-server: the least a server of keybridge's wire can do, as the benchmark's yardstick.
// Same model as keybridge's listener (one thread per connection, read up to the NUL through the same
// framer) but no document parsing, no encoder, no log: every request gets one fixed answer and the
// connection closes. Listens on 127.0.0.1, prints its port on the first line of standard output, and runs
// until it is killed.

#include <iostream>
#include <string>
#include <thread>

#include <asio.hpp>  // after the standard headers, as client/PmsConnection.h explains

#include "wire/MessageFramer.h"

namespace {

// The bytes keybridge answers a successful card issue with.
const std::string Answer = FrameMessage(
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage>"
    "<CardNo>20152403151420</CardNo></DoorResponse>");

void Serve(asio::ip::tcp::socket Socket) {
    TMessageFramer framer;
    std::string request;
    char chunk[4096];
    asio::error_code ec;
    for (;;) {
        const TMessageFramer::TResult result = framer.Next(request);
        if (result == TMessageFramer::TResult::TooLong) return;
        if (result == TMessageFramer::TResult::Ready) break;
        const std::size_t n = Socket.read_some(asio::buffer(chunk), ec);
        if (ec) return;
        framer.Append(std::string_view(chunk, n));
    }
    asio::write(Socket, asio::buffer(Answer), ec);
}

}  // namespace

int main() {
    asio::io_context context;
    const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
    asio::ip::tcp::acceptor acceptor(context, any.protocol());
    acceptor.bind(any);
    acceptor.listen(15);  // the listen queue of keybridge's listener
    std::cout << acceptor.local_endpoint().port() << std::endl;
    for (;;) {
        asio::error_code ec;
        asio::ip::tcp::socket socket = acceptor.accept(ec);
        if (!ec) std::thread(Serve, std::move(socket)).detach();
    }
}
