// bench-baseline-server: the least a server of keybridge's wire can do, as the benchmark's yardstick.
// Same model as keybridge's listener (one thread per connection; a thread whose connection has ended
// waits for the next one, which the accept thread hands over; read up to the NUL through the same framer)
// but no document parsing, no encoder, no log: every request gets one fixed answer and the connection
// closes. Listens on 127.0.0.1, prints its port on the first line of standard output, and runs until it
// is killed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iostream>
#include <string>
#include <thread>

#include <asio.hpp>  // after the standard headers, as client/PmsConnection.h explains

#include "base/ThreadRules.h"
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

// The accepted connections that wait for a thread, and the threads that wait for one. Shared by the
// accept thread (main) and every connection thread.
struct THandover {
    TMutex Mutex;
    std::condition_variable_any Handed;
    std::deque<asio::ip::tcp::socket> Sockets GUARDED_BY(Mutex);  // never more than Waiting
    std::size_t Waiting GUARDED_BY(Mutex) = 0;
};

// A connection thread: serves Socket, then each one handed over. Waits without end: the benchmark kills
// the server.
void ServeHanded(THandover& Handover, asio::ip::tcp::socket Socket) {
    for (;;) {
        Serve(std::move(Socket));
        TLock lock(Handover.Mutex);
        ++Handover.Waiting;
        Handover.Handed.wait(lock, [&]() REQUIRES(Handover.Mutex) { return !Handover.Sockets.empty(); });
        --Handover.Waiting;
        Socket = std::move(Handover.Sockets.front());
        Handover.Sockets.pop_front();
    }
}

}  // namespace

int main() {
    asio::io_context context;
    const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
    asio::ip::tcp::acceptor acceptor(context, any.protocol());
    acceptor.bind(any);
    // keybridge's listen queue is as long as its connection limit, which the benchmark sets above its
    // clients.
    acceptor.listen(asio::socket_base::max_listen_connections);
    std::cout << acceptor.local_endpoint().port() << std::endl;
    static THandover handover;  // outlives the detached threads
    for (;;) {
        asio::error_code ec;
        asio::ip::tcp::socket socket = acceptor.accept(ec);
        if (ec) continue;
        TLock lock(handover.Mutex);
        if (handover.Waiting > handover.Sockets.size()) {
            handover.Sockets.push_back(std::move(socket));
            handover.Handed.notify_one();
        } else {
            lock.unlock();
            std::thread(ServeHanded, std::ref(handover), std::move(socket)).detach();
        }
    }
}
