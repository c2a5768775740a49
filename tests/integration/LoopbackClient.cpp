#include "tests/integration/LoopbackClient.h"

#include <algorithm>
#include <asio.hpp>
#include <stdexcept>

#include "base/SocketWait.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#endif

namespace {

using asio::ip::tcp;

std::runtime_error Failure(const std::string& What, const asio::error_code& Error) {
    return std::runtime_error(What + ": " + Error.message());
}

// One io_context for every socket of the tests: their calls are all blocking, so it never runs.
asio::io_context& Io() {
    static asio::io_context io;
    return io;
}

}  // namespace

std::string DoorRequest(const std::string& Type, const std::vector<std::string>& Children) {
    std::string xml = "<DoorRequest type=\"" + Type + "\">";
    for (const std::string& child : Children) xml += "<Item>" + child + "</Item>";
    return xml + "</DoorRequest>";
}

std::string DoorAnswer(const std::string& Code, const std::string& Message, const std::string& CardNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + Code + "</ResultCode><ResultMessage>" +
           Message + "</ResultMessage><CardNo>" + CardNo + "</CardNo></DoorResponse>";
}

#ifndef _WIN32
namespace {

// The system's range for outgoing connections' local ports.
std::pair<int, int> EphemeralPorts() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768, high = 60999;
    in >> low >> high;
    return {low, high};
}

// Binds Port on every address, as the server will, with the server's own address reuse.
bool Bindable(int Port) {
    tcp::acceptor acceptor(Io());
    asio::error_code error;
    acceptor.open(tcp::v4(), error);
    if (error) throw Failure("socket", error);
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor.bind({tcp::v4(), static_cast<unsigned short>(Port)}, error);
    return !error;
}

}  // namespace

int FreePort() {
    static std::mutex mutex;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    const auto [low, high] = EphemeralPorts();
    const int first = low > 11000 ? 10000 : high + 1, last = low > 11000 ? low - 1 : 65535;
    const std::filesystem::path locks = std::filesystem::temp_directory_path() / "keybridge-test-ports";
    std::filesystem::create_directories(locks);
    std::uniform_int_distribution<int> pick(first, last);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(random);
        const std::string lockFile = (locks / (std::to_string(port) + ".lock")).string();
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) throw std::runtime_error("cannot open " + lockFile);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && Bindable(port))
            return port;  // the descriptor stays open, and the port ours, until the process ends
        ::close(fd);
    }
    throw std::runtime_error("no free port between " + std::to_string(first) + " and " +
                             std::to_string(last));
}
#endif

struct TPortHolder::TState {
    tcp::acceptor Acceptor{Io()};
};

TPortHolder::TPortHolder(int Port) : FState(std::make_unique<TState>()) {
    asio::error_code error;
    FState->Acceptor.open(tcp::v4(), error);
    if (!error) FState->Acceptor.bind({tcp::v4(), static_cast<unsigned short>(Port)}, error);
    if (!error) FState->Acceptor.listen(1, error);
    if (error) throw Failure("cannot hold port " + std::to_string(Port), error);
}

TPortHolder::~TPortHolder() {
    Release();
}

void TPortHolder::Release() {
    asio::error_code ignored;
    FState->Acceptor.close(ignored);
}

struct TWireClient::TState {
    tcp::socket Socket{Io()};
};

TWireClient::TWireClient(int Port, const std::string& Source) : FState(std::make_unique<TState>()) {
    asio::error_code error;
    const asio::ip::address_v4 from =
        Source.empty() ? asio::ip::address_v4::loopback() : asio::ip::make_address_v4(Source, error);
    if (error) throw std::invalid_argument("not an IPv4 address: " + Source);
    FState->Socket.open(tcp::v4(), error);
    if (!error && !Source.empty()) FState->Socket.bind({from, 0}, error);
    if (!error)
        FState->Socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(Port)}, error);
    if (error) {
        Close();
        throw Failure("cannot connect to port " + std::to_string(Port), error);
    }
}

TWireClient::~TWireClient() {
    Close();
}

void TWireClient::Close() {
    asio::error_code ignored;
    FState->Socket.close(ignored);
}

void TWireClient::CloseSending() {
    asio::error_code error;
    FState->Socket.shutdown(tcp::socket::shutdown_send, error);
    if (error) throw Failure("shutdown", error);
}

void TWireClient::Abort() {
    asio::error_code ignored;
    FState->Socket.set_option(asio::socket_base::linger(true, 0), ignored);
    Close();
}

void TWireClient::Send(std::string_view Bytes) {
    asio::error_code error;
    asio::write(FState->Socket, asio::buffer(Bytes.data(), Bytes.size()), error);
    if (error) throw Failure("send", error);
}

std::optional<std::string> TWireClient::Receive(std::chrono::milliseconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        std::string answer;
        if (FFramer.Next(answer) == TMessageFramer::TResult::Ready) return answer;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (Os::WaitSocket(FState->Socket.native_handle(), false,
                           std::max(left, std::chrono::milliseconds(0))) != Os::TSocketWait::Ready)
            throw std::runtime_error("neither an answer nor the end of the connection came in time");
        char buffer[4096];
        asio::error_code error;
        const std::size_t received = FState->Socket.read_some(asio::buffer(buffer), error);
        if (error == asio::error::interrupted) continue;
        if (error || received == 0) return std::nullopt;  // closed (or reset) by the server
        FFramer.Append(std::string_view(buffer, received));
    }
}

std::optional<std::string> Exchange(int Port, std::string_view Request) {
    TWireClient client(Port);
    client.Send(Request);
    return client.Receive();
}
