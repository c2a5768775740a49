// The encoder host's lines about bad peers under a flood from many addresses: once a minute per address,
// and a few a minute in all, so that peers that rotate their addresses cannot flood its log.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/Os.h"
#include "link/LinkSession.h"
#include "tests/integration/ServeTestSupport.h"

namespace {

// A connection from Source (a loopback address) that sends garbage instead of the link's hello; returns
// once the host has closed it.
void SendGarbageHello(int Port, const std::string& Source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, Source.c_str(), &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0) << Source;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(Port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string garbage(Link::HelloSize, 'G');
    ASSERT_EQ(::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
    timeval patience{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "the host answered garbage";
    ::close(fd);
}

TEST(HostBadPeerLinesTest, AFloodFromManyAddressesLogsAFewLinesAMinuteInAll) {
    TTempDir home;
    Shell(BuildProgram("encoder-host") + " --new-key " + (home.Path() / "link.key").string());
    TServerProcess host(home.Path(), {"--home", home.Path().string(), "--key", "link.key", "--port", "0"},
                        "encoder-host");
    host.StartWhenPrinted("发卡器主机已经启动，端口 ");
    std::smatch match;
    const std::string started = host.Stdout();
    ASSERT_TRUE(std::regex_search(started, match, std::regex("发卡器主机已经启动，端口 (\\d+)"))) << started;
    const int port = std::stoi(match[1]);

    constexpr int Addresses = 40;
    for (int i = 1; i <= Addresses; ++i) SendGarbageHello(port, "127.0.1." + std::to_string(i));
    for (int i = 1; i <= 3; ++i) SendGarbageHello(port, "127.0.1.1");  // counted, as before
    ASSERT_EQ(host.Stop(), 0);                                         // its log written to the end

    const std::string log = Os::GbkToUtf8(
        ReadFileBytes(home.Path() / ("EncoderHost-" + FormatDateTime("yyyymmdd", Now()) + ".LOG")));
    const std::vector<std::string> lines = TextLines(log);
    const auto refused = std::count_if(lines.begin(), lines.end(), [](const std::string& Line) {
        return Line.find("发来的不是发卡器链路的握手") != std::string::npos;
    });
    // The first addresses' lines, then only counts (said with the first line of the next minute).
    EXPECT_EQ(refused, 10) << log;
    EXPECT_NE(log.find("客户端 127.0.1.10:"), std::string::npos) << log;
    EXPECT_EQ(log.find("客户端 127.0.1.11:"), std::string::npos) << log;
    EXPECT_NE(log.find("发卡器主机已经停止"), std::string::npos) << log;
}

}  // namespace
