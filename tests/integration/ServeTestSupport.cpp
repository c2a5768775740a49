#include "tests/integration/ServeTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/TestHome.h"

namespace {

sockaddr_in Loopback(int Port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::runtime_error SystemError(const std::string& What) {
    return std::runtime_error(What + ": " + std::strerror(errno));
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
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw SystemError("socket");
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(Port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return bound;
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
        if (fd < 0) throw SystemError("cannot open " + lockFile);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && Bindable(port))
            return port;  // the descriptor stays open, and the port ours, until the process ends
        ::close(fd);
    }
    throw std::runtime_error("no free port between " + std::to_string(first) + " and " +
                             std::to_string(last));
}

TPortHolder::TPortHolder(int Port) : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FSocket, 1) != 0) {
        const auto error = SystemError("cannot hold port " + std::to_string(Port));
        Release();
        throw error;
    }
}

void TPortHolder::Release() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
}

TWireClient::TWireClient(int Port, const std::string& Source) {
    const sockaddr_in address = Loopback(Port);
    sockaddr_in local = Loopback(0);
    if (!Source.empty() && ::inet_pton(AF_INET, Source.c_str(), &local.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + Source);
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0 ||
        (!Source.empty() && ::bind(FSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) ||
        ::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const auto error = SystemError("cannot connect to port " + std::to_string(Port));
        Close();
        throw error;
    }
}

TWireClient::~TWireClient() {
    Close();
}

void TWireClient::Close() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
}

void TWireClient::CloseSending() {
    if (::shutdown(FSocket, SHUT_WR) != 0) throw SystemError("shutdown");
}

void TWireClient::Abort() {
    const linger reset{1, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close();
}

void TWireClient::Send(std::string_view Bytes) {
    while (!Bytes.empty()) {
        const ssize_t sent = ::send(FSocket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) throw SystemError("send");
        Bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> TWireClient::Receive(std::chrono::milliseconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        std::string answer;
        if (FFramer.Next(answer) == TMessageFramer::TResult::Ready) return answer;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{FSocket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0)
            throw std::runtime_error("neither an answer nor the end of the connection came in time");
        char buffer[4096];
        const ssize_t received = ::recv(FSocket, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return std::nullopt;  // closed (or reset) by the server
        FFramer.Append(std::string_view(buffer, static_cast<std::size_t>(received)));
    }
}

std::optional<std::string> Exchange(int Port, std::string_view Request) {
    TWireClient client(Port);
    client.Send(Request);
    return client.Receive();
}

TServerProcess::TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments)
    : FHome(std::move(Home)), FArguments(std::move(Arguments)) {}

TServerProcess::TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments,
                               std::string Program)
    : FHome(std::move(Home)), FArguments(std::move(Arguments)), FProgram(std::move(Program)) {}

TServerProcess::~TServerProcess() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
}

namespace {

// Starts Command (the program's path first) with its standard output and error going to the files Out
// and Err.
pid_t Spawn(const std::vector<std::string>& Command, const std::filesystem::path& Out,
            const std::filesystem::path& Err) {
    std::vector<char*> argv;
    for (const std::string& argument : Command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string out = Out.string(), err = Err.string();
    const pid_t pid = ::fork();
    if (pid < 0) throw SystemError("fork");
    if (pid == 0) {  // only async-signal-safe calls until exec
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) _exit(126);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code (or 128 + signal) of Pid once it ended, or nothing when it still runs after Timeout.
std::optional<int> WaitForExit(pid_t Pid, std::chrono::milliseconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(Pid, &status, WNOHANG) == Pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::string BuildProgram(const std::string& Name) {
    return std::string(KEYBRIDGE_BIN_DIR) + "/" + Name;
}

std::string Shell(const std::string& Command) {
    const TTempDir dir;
    const std::filesystem::path out = dir.Path() / "out.txt";
    const int status = std::system((Command + " > '" + out.string() + "' 2>&1").c_str());
    const std::string output = ReadFileBytes(out);
    if (status != 0) throw std::runtime_error(Command + " failed: " + output);
    return output;
}

TProgramRun RunProgram(const std::vector<std::string>& Command) {
    const TTempDir output;
    const pid_t pid = Spawn(Command, output.Path() / "stdout.txt", output.Path() / "stderr.txt");
    const std::optional<int> code = WaitForExit(pid, TWireClient::Patience);
    if (!code) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(Command.front() + " did not end in time");
    }
    return {*code, ReadFileBytes(output.Path() / "stdout.txt"), ReadFileBytes(output.Path() / "stderr.txt")};
}

void TServerProcess::Launch() {
    std::vector<std::string> command = {BuildProgram(FProgram)};
    if (FProgram == "keybridge") command.insert(command.end(), {"--headless", "--home", FHome.string()});
    command.insert(command.end(), FArguments.begin(), FArguments.end());
    FPid = Spawn(command, FHome / "stdout.txt", FHome / "stderr.txt");
}

void TServerProcess::Start(int Port) {
    Launch();
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto code = Wait(std::chrono::milliseconds(0)))
            throw std::runtime_error("keybridge ended with code " + std::to_string(*code) + ": " + Stderr());
        try {
            TWireClient probe(Port);  // closed before a NUL: the server handles and logs nothing
            return;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    throw std::runtime_error("keybridge does not listen on port " + std::to_string(Port));
}

void TServerProcess::StartWhenPrinted(const std::string& Line) {
    // An earlier run's output must not count: the new process truncates the file only once it runs.
    std::error_code ignored;
    std::filesystem::remove(FHome / "stdout.txt", ignored);
    Launch();
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    while (Stdout().find(Line) == std::string::npos) {
        if (auto code = Wait(std::chrono::milliseconds(0)))
            throw std::runtime_error(FProgram + " ended with code " + std::to_string(*code) + ": " +
                                     Stdout() + Stderr());
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(FProgram + " did not print " + Line);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TServerProcess::Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
}

int TServerProcess::Stop() {
    if (FPid <= 0) throw std::runtime_error("keybridge is not running");
    ::kill(FPid, SIGTERM);
    if (auto code = Wait(TWireClient::Patience)) return *code;
    throw std::runtime_error("keybridge did not end after SIGTERM");
}

std::optional<int> TServerProcess::Wait(std::chrono::milliseconds Timeout) {
    const std::optional<int> code = WaitForExit(FPid, Timeout);
    if (code) FPid = -1;
    return code;
}

std::string TServerProcess::Stdout() const {
    return ReadFileBytes(FHome / "stdout.txt");
}
std::string TServerProcess::Stderr() const {
    return ReadFileBytes(FHome / "stderr.txt");
}

void TDoorlockHome::Prepare(const std::string& DoorlockOptions, const std::string& MoreLines,
                            bool CreateDatabase) {
    FPort = FreePort();
    Encoder("init");
    Encoder("set", "dispenser on");
    WriteFileBytes(Home() / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FPort) +
                                              "\r\n[DoorlockOption]\r\nPortName=COM1\r\nAppPath=" +
                                              EncoderFolder() + "\r\n" + DoorlockOptions + MoreLines);
    if (CreateDatabase) Shell(BuildProgram("keybridge") + " --create-database --home " + Home().string());
}

std::string TDoorlockHome::Encoder(const std::string& Command, const std::string& Arguments) const {
    return Shell(BuildProgram("virtual-encoder") + " " + Command + " " + EncoderFolder() + " " + Arguments);
}

std::optional<std::string> TDoorlockHome::Send(const std::string& Document) const {
    return Exchange(FPort, FrameMessage(Document));
}

std::future<std::optional<std::string>> TDoorlockHome::SendLater(const std::string& Document) const {
    return std::async(std::launch::async, [this, Document] { return Send(Document); });
}

int TDoorlockHome::Beeps() const {
    const std::string slot = ReadFileBytes(Home() / "encoder" / "port-0.card");
    std::smatch match;
    return std::regex_search(slot, match, std::regex(R"(beeps=(\d+))")) ? std::stoi(match[1]) : 0;
}

std::size_t TDoorlockHome::Records() const {
    return std::stoul(QueryRows(Home() / "Client.mdb", "select count(*) from T_IssueCardRecord").at(0).at(0));
}

std::size_t TDoorlockHome::WaitForRecords(std::size_t Count) const {
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    std::size_t seen = Records();
    while (seen != Count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = Records();
    }
    return seen;
}

TExclusiveLock::TExclusiveLock(const std::filesystem::path& Database) {
    if (sqlite3_open(Database.c_str(), &FDb) != SQLITE_OK || sqlite3_busy_timeout(FDb, 10000) != SQLITE_OK ||
        sqlite3_exec(FDb, "begin exclusive", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Release();
        throw std::runtime_error("cannot lock " + Database.string());
    }
}

void TExclusiveLock::Release() {
    if (FDb == nullptr) return;
    sqlite3_exec(FDb, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(FDb);
    FDb = nullptr;
}

std::vector<std::string> LogEntries(const std::filesystem::path& Home) {
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    const std::string log = ReadTodaysLog(Home);
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 2;
        std::smatch match;
        if (std::regex_search(line, match, stamp))
            entries.push_back(match.suffix());
        else if (!entries.empty())
            entries.back() += "\r\n" + line;
    }
    return entries;
}

std::vector<std::string> LogEntries(const std::filesystem::path& Home, std::size_t Skip) {
    std::vector<std::string> entries = LogEntries(Home);
    entries.erase(entries.begin(), entries.begin() + std::min(Skip, entries.size()));
    return entries;
}

TRows QueryRows(const std::filesystem::path& Database, const std::string& Sql) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(Database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + Database.string());
    sqlite3_busy_timeout(db.get(), 10000);

    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), Sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(rawStatement, sqlite3_finalize);
    TRows rows;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            const unsigned char* text = sqlite3_column_text(statement.get(), i);
            row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
        }
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
    return rows;
}
