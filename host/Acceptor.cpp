#include "host/Acceptor.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "base/ErrorText.h"
#include "host/WriteLog.h"

using asio::ip::tcp;

TAcceptor::TAcceptor(int Port, int Backlog, TPeerFilter Peers, THandOver HandOver)
    : FPeers(std::move(Peers)), FHandOver(std::move(HandOver)) {
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(Port));
    FAcceptor.open(endpoint.protocol(), ec);
    if (!ec) FAcceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) FAcceptor.bind(endpoint, ec);
    if (!ec) FAcceptor.listen(Backlog, ec);
    if (!ec) FPort = FAcceptor.local_endpoint(ec).port();
    if (ec) {
        asio::error_code ignored;
        FAcceptor.close(ignored);
        throw std::runtime_error("无法在端口 " + std::to_string(Port) + " 上监听: " + ErrorText(ec));
    }
    Accept();
    FThread = std::thread([this] { FIo->run(); });
}

TAcceptor::~TAcceptor() {
    FIo->stop();
    FThread.join();
    asio::error_code ignored;
    FAcceptor.close(ignored);
}

// Runs on the accept thread.
void TAcceptor::Accept() {
    FAcceptor.async_accept([this](const asio::error_code& ec, tcp::socket Socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {  // out of descriptors and the like: try again shortly instead of spinning
            FRetry.expires_after(std::chrono::milliseconds(100));
            FRetry.async_wait([this](const asio::error_code& TimerError) {
                if (!TimerError) Accept();
            });
            return;
        }
        Take(std::move(Socket));
        Accept();
    });
}

void TAcceptor::Take(tcp::socket Socket) {
    asio::error_code ec;
    const tcp::endpoint peer = Socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    const asio::ip::address_v4 address = peer.address().to_v4();
    if (!FPeers.Allows(address.to_uint())) {
        const std::string peer = address.to_string();
        if (const auto counts = FRefusals.Admit(peer)) {
            std::string line = "拒绝来自 " + peer + " 的连接（不在 [Security] AllowedClients 中）";
            if (counts->Repeats > 0) line += "，此前一分钟内另有 " + std::to_string(counts->Repeats) + " 次";
            if (counts->Unlogged > 0)
                line += "；另有 " + std::to_string(counts->Unlogged) + " 次拒绝因记录过多没有逐条记录";
            WriteLog(line);
        }
        return;
    }
    FHandOver(FIo, std::move(Socket), address.to_string());
}
