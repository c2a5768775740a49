// pms-load: the PMS side of the serving benchmark.
//
//   pms-load free-port                          prints a loopback port that was free a moment ago
//   pms-load wait --port P [--seconds S]         waits until something listens on P (exit 1 if not)
//   pms-load load --port P --clients N --requests M --label TEXT [--request issue|read]
//       N clients at once, each sending M requests (card issue, each client for a room of its own, or
//       ReadCard), one connection per request as a PMS does; an answer other than 200 counts as failed;
//       prints "TEXT<TAB>requests/s<TAB>p50 ms<TAB>p99 ms<TAB>failed"
//   pms-load burst --port P --clients N --requests M --label TEXT
//       N clients released at the same moment, each sending M ReadCard requests back to back on a
//       connection per request; prints "TEXT<TAB>requests/s<TAB>p50 ms<TAB>p99 ms<TAB>failed<TAB>slow
//       connects<TAB>listen drops", a slow connect being one of 900 ms or more (a SYN that the server's
//       full listen queue dropped is sent again only after a second), the drops the machine's own count
//       of SYNs dropped at a full listen queue meanwhile (every listener of the machine)
//   pms-load hold --port P --connections N --pid PID
//       prints PID's peak memory, then switches KeepConnection on, opens N connections that each send one
//       request and stay open idle, prints the peak memory again, and switches KeepConnection off
//
// Loopback only; every step has a timeout, so a stuck server ends the run instead of hanging it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/StrUtils.h"
#include "client/ClientRequest.h"
#include "client/PmsConnection.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto StepTimeout = 30s;

struct TUsage {
    std::string Message;
};

std::map<std::string, std::string> Options(int argc, char** argv) {
    if (argc % 2 != 0) throw TUsage{"every option needs a value"};
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    return options;
}

int IntOption(const std::map<std::string, std::string>& Options, const std::string& Name, int Min, int Max) {
    const auto found = Options.find(Name);
    std::int32_t value = 0;
    if (found == Options.end() || !TryStrToInt(found->second, value) || value < Min || value > Max) {
        throw TUsage{Name + " needs a whole number from " + std::to_string(Min) + " to " +
                     std::to_string(Max)};
    }
    return value;
}

asio::ip::tcp::endpoint Loopback(int Port) {
    return {asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(Port)};
}

std::string IssueRequest(int Client, std::optional<bool> Keep = std::nullopt) {
    TIssueCardRequest r;
    r.RegisterId = "BENCH-" + std::to_string(Client);
    r.Building = "1";
    r.Floor = "2";
    r.Room = std::to_string(100 + Client);  // each client its own room
    r.GuestName = "Bench Guest";
    r.CheckInDate = "2024-03-15";
    r.CheckInTime = "14:20";
    r.CheckOutDate = "2024-03-17";
    r.CheckOutTime = "12:30";
    r.Keep = Keep;
    return IssueCardDocument(r);
}

// One request over a connection of its own; the answer's result code.
std::string Exchange(asio::io_context& Context, int Port, const std::string& Request) {
    TPmsConnection connection(Context, Loopback(Port), StepTimeout);
    connection.Send(Request);
    return AnswerResultCode(connection.Receive());
}

int FreePort() {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, Loopback(0));
    std::cout << acceptor.local_endpoint().port() << "\n";
    return 0;
}

int Wait(const std::map<std::string, std::string>& Options) {
    const int port = IntOption(Options, "--port", 1, 65535);
    const auto deadline =
        TClock::now() +
        std::chrono::seconds(Options.contains("--seconds") ? IntOption(Options, "--seconds", 1, 600) : 60);
    asio::io_context context;
    while (TClock::now() < deadline) {
        try {
            TPmsConnection probe(context, Loopback(port), 1s);
            return 0;
        } catch (const EPmsError&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    std::cerr << "pms-load: nothing listens on port " << port << "\n";
    return 1;
}

double Percentile(std::vector<double>& Sorted, double Fraction) {
    if (Sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(Fraction * static_cast<double>(Sorted.size() - 1) + 0.5);
    return Sorted[std::min(index, Sorted.size() - 1)];
}

int Load(const std::map<std::string, std::string>& Options) {
    const int port = IntOption(Options, "--port", 1, 65535);
    const int clients = IntOption(Options, "--clients", 1, 256);
    const int requests = IntOption(Options, "--requests", 1, 100000);
    const auto label = Options.contains("--label") ? Options.at("--label") : std::string("server");
    const auto kind = Options.contains("--request") ? Options.at("--request") : std::string("issue");
    if (kind != "issue" && kind != "read") throw TUsage{"--request is issue or read, not " + kind};

    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));  // ms, one list per client
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const TClock::time_point start = TClock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            asio::io_context context;
            const std::string request = kind == "read" ? TypeOnlyDocument("ReadCard") : IssueRequest(c);
            auto& mine = latencies[static_cast<std::size_t>(c)];
            for (int i = 0; i < requests; ++i) {
                const TClock::time_point sent = TClock::now();
                try {
                    if (Exchange(context, port, request) != "200") ++failed;
                } catch (const EPmsError&) {
                    ++failed;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(TClock::now() - sent).count());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();

    std::vector<double> all;
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    std::printf("%s\t%.0f\t%.3f\t%.3f\t%d\n", label.c_str(), static_cast<double>(all.size()) / seconds,
                Percentile(all, 0.50), Percentile(all, 0.99), failed.load());
    return 0;  // failures are part of the figures
}

// The machine's count of connections dropped at a full listen queue (TcpExt ListenDrops), or 0.
long long ListenDrops() {
    std::ifstream netstat("/proc/net/netstat");
    std::string names, values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (!names.starts_with("TcpExt:")) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ListenDrops") return std::stoll(value);
    }
    return 0;
}

int Burst(const std::map<std::string, std::string>& Options) {
    const int port = IntOption(Options, "--port", 1, 65535);
    const int clients = IntOption(Options, "--clients", 1, 1024);
    const int requests = IntOption(Options, "--requests", 1, 100000);
    const auto label = Options.contains("--label") ? Options.at("--label") : std::string("server");
    constexpr auto SlowConnect = 900ms;

    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0}, slow{0};
    std::latch ready(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            asio::io_context context;
            const std::string request = TypeOnlyDocument("ReadCard");
            auto& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(static_cast<std::size_t>(requests));
            ready.arrive_and_wait();
            for (int i = 0; i < requests; ++i) {
                const TClock::time_point sent = TClock::now();
                try {
                    TPmsConnection connection(context, Loopback(port), StepTimeout);
                    if (TClock::now() - sent >= SlowConnect) ++slow;
                    connection.Send(request);
                    if (AnswerResultCode(connection.Receive()) != "200") ++failed;
                } catch (const EPmsError&) {
                    ++failed;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(TClock::now() - sent).count());
            }
        });
    }
    const long long dropsBefore = ListenDrops();
    ready.arrive_and_wait();
    const TClock::time_point start = TClock::now();
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();

    std::vector<double> all;
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    std::printf("%s\t%.0f\t%.3f\t%.3f\t%d\t%d\t%lld\n", label.c_str(),
                static_cast<double>(all.size()) / seconds, Percentile(all, 0.50), Percentile(all, 0.99),
                failed.load(), slow.load(), ListenDrops() - dropsBefore);
    return 0;
}

// A line of /proc/PID/status, such as "VmHWM:	   12345 kB", without its key.
std::string ProcessStatus(int Pid, const std::string& Key) {
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(Key + ":")) return Trim(line.substr(Key.size() + 1));
    }
    throw TUsage{"no process " + std::to_string(Pid) + " with " + Key};
}

int Hold(const std::map<std::string, std::string>& Options) {
    const int port = IntOption(Options, "--port", 1, 65535);
    const int count = IntOption(Options, "--connections", 1, 5000);
    const int pid = IntOption(Options, "--pid", 1, 1 << 30);

    std::printf("idle\tVmHWM %s\tThreads %s\n", ProcessStatus(pid, "VmHWM").c_str(),
                ProcessStatus(pid, "Threads").c_str());
    asio::io_context context;
    if (Exchange(context, port, IssueRequest(0, true)) != "200")
        throw EPmsError("switching KeepConnection on failed");
    std::vector<std::unique_ptr<TPmsConnection>> held;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<TPmsConnection>(context, Loopback(port), StepTimeout));
        held.back()->Send(TypeOnlyDocument("ReadCard"));
        held.back()->Receive();  // answered, and the server keeps the connection open
    }
    std::this_thread::sleep_for(500ms);  // let the last threads settle into their reads
    std::printf("%d kept connections\tVmHWM %s\tThreads %s\n", count, ProcessStatus(pid, "VmHWM").c_str(),
                ProcessStatus(pid, "Threads").c_str());
    Exchange(context, port, IssueRequest(0, false));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "free-port") return FreePort();
        if (command == "wait") return Wait(Options(argc, argv));
        if (command == "load") return Load(Options(argc, argv));
        if (command == "burst") return Burst(Options(argc, argv));
        if (command == "hold") return Hold(Options(argc, argv));
        throw TUsage{
            "a command is missing: free-port, wait, load, burst or hold (see the head of bench/PmsLoad.cpp)"};
    } catch (const TUsage& e) {
        std::cerr << "pms-load: " << e.Message << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "pms-load: " << e.what() << "\n";
        return 1;
    }
}
