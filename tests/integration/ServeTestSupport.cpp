#include "tests/integration/ServeTestSupport.h"

#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/PathText.h"
#include "wire/MessageFramer.h"

// Command is parsed by the shell, so words in it split at spaces. Both output streams end up in
// the result, and a nonzero status throws with that output as the explanation.
std::string Shell(const std::string& Command) {
    const TTempDir dir;
    const std::filesystem::path out = dir.Path() / "out.txt";
    const int status = std::system((Command + " > '" + out.string() + "' 2>&1").c_str());
    const std::string output = ReadFileBytes(out);
    if (status != 0) throw std::runtime_error(Command + " failed: " + output);
    return output;
}

TServerProcess::TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments)
    : FHome(std::move(Home)), FArguments(std::move(Arguments)) {}

TServerProcess::TServerProcess(std::filesystem::path Home, std::vector<std::string> Arguments,
                               std::string Program)
    : FHome(std::move(Home)), FArguments(std::move(Arguments)), FProgram(std::move(Program)) {}

TServerProcess::~TServerProcess() = default;

void TServerProcess::Launch() {
    Os::TProgramStart start{.Program = PathFromUtf8(BuildProgram(FProgram)),
                            .Output = FHome / "stdout.txt",
                            .Errors = FHome / "stderr.txt"};
    if (FProgram == "keybridge") start.Arguments = {"--headless", "--home", PathToUtf8(FHome)};
    start.Arguments.insert(start.Arguments.end(), FArguments.begin(), FArguments.end());
    std::error_code error;
    FProcess = Os::TChildProcess::Start(start, error);
    if (error) throw std::runtime_error("cannot start " + FProgram + ": " + error.message());
}

void TServerProcess::Start(int Port) {
    Launch();
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto code = Wait(std::chrono::milliseconds(0)))
            throw std::runtime_error(FProgram + " ended with code " + std::to_string(*code) + ": " +
                                     Stderr());
        try {
            TWireClient probe(Port);  // closed before a NUL: the server handles and logs nothing
            return;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    throw std::runtime_error(FProgram + " does not listen on port " + std::to_string(Port));
}

int TServerProcess::StartOnOwnPort() {
    FArguments.insert(FArguments.end(), {"--port", "0"});
    StartWhenPrinted("监听地址: 0.0.0.0:");
    FArguments.resize(FArguments.size() - 2);
    const std::string out = Stdout();
    const std::string::size_type at =
        out.find("监听地址: 0.0.0.0:") + std::string("监听地址: 0.0.0.0:").size();
    // The line may still be arriving: its digits are whole once its line end is there.
    std::string::size_type end = out.find_first_not_of("0123456789", at);
    while (end == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        end = Stdout().find_first_not_of("0123456789", at);
    }
    return std::stoi(Stdout().substr(at, end - at));
}

void TServerProcess::StartWhenPrinted(const std::string& Line) {
    Launch();  // makes its output file anew: an earlier run's output does not count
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
    FProcess.Kill();
}

int TServerProcess::Stop() {
    if (const std::error_code error = FProcess.Stop())
        throw std::runtime_error("cannot stop " + FProgram + ": " + error.message());
    if (auto code = Wait(TWireClient::Patience)) return *code;
    throw std::runtime_error(FProgram + " did not end after its stop");
}

std::optional<int> TServerProcess::Wait(std::chrono::milliseconds Timeout) {
    return FProcess.Wait(Timeout);
}

namespace {

// A program's output with its lines ended by LF, also where the system's text files end them by CR LF.
std::string OutputText(const std::filesystem::path& File) {
    std::string text = ReadFileBytes(File);
#ifdef _WIN32
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
#endif
    return text;
}

}  // namespace

std::string TServerProcess::Stdout() const {
    return OutputText(FHome / "stdout.txt");
}
std::string TServerProcess::Stderr() const {
    return OutputText(FHome / "stderr.txt");
}

void TDoorlockHome::Prepare(const std::string& DoorlockOptions, const std::string& MoreLines,
                            bool CreateDatabase) {
    Encoder("init");
    Encoder("set", "dispenser on");
    std::string port;
#ifndef _WIN32
    FPort = FreePort();
    port = "DoorlockPortNo=" + std::to_string(FPort) + "\r\n";
#endif
    WriteFileBytes(Home() / "Option.ini", "[SysOption]\r\n" + port +
                                              "[DoorlockOption]\r\nPortName=COM1\r\nAppPath=" +
                                              EncoderFolder() + "\r\n" + DoorlockOptions + MoreLines);
    if (CreateDatabase) {
        const TProgramRun run =
            RunProgram({BuildProgram("keybridge"), "--create-database", "--home", PathToUtf8(Home())});
        if (run.ExitCode != 0)
            throw std::runtime_error("keybridge --create-database failed: " + run.Stdout + run.Stderr);
    }
}

void TDoorlockHome::Serve() {
    FPort = FServer.StartOnOwnPort();
}

std::string TDoorlockHome::Encoder(const std::string& Command, const std::string& Arguments) const {
    std::vector<std::string> command = {BuildProgram("virtual-encoder"), Command, EncoderFolder()};
    std::istringstream words(Arguments);
    for (std::string word; words >> word;) command.push_back(word);
    const TProgramRun run = RunProgram(command);
    if (run.ExitCode != 0)
        throw std::runtime_error("virtual-encoder " + Command + " failed: " + run.Stdout + run.Stderr);
    std::string out = run.Stdout;
    std::erase(out, '\r');
    return out;
}

std::optional<std::string> TDoorlockHome::Send(const std::string& Document) const {
    return Exchange(FPort, FrameMessage(Document));
}

std::future<std::optional<std::string>> TDoorlockHome::SendLater(const std::string& Document) const {
    // Document is copied, but this object must outlive the task. The future must be kept: the
    // destructor of one from std::async waits for the task, so dropping it would make the call
    // synchronous.
    return std::async(std::launch::async, [this, Document] { return Send(Document); });
}

int TDoorlockHome::Beeps() const {
    const std::string slot = ReadFileBytes(Home() / "encoder" / "port-0.card");
    std::smatch match;
    // A state file without a beeps entry counts as 0.
    return std::regex_search(slot, match, std::regex(R"(beeps=(\d+))")) ? std::stoi(match[1]) : 0;
}

std::size_t TDoorlockHome::Records() const {
    return std::stoul(QueryRows(Home() / "Client.mdb", "select count(*) from T_IssueCardRecord").at(0).at(0));
}

// Returns the last count seen, even when time ran out, so the caller's assertion shows the actual
// number. A count above the expected one keeps it waiting too.
std::size_t TDoorlockHome::WaitForRecords(std::size_t Count) const {
    const auto deadline = std::chrono::steady_clock::now() + TWireClient::Patience;
    std::size_t seen = Records();
    while (seen != Count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = Records();
    }
    return seen;
}
