// keybridge-client: a command-line PMS. Sends one door-lock request to keybridge, prints the answer
// document and exits with 0 for ResultCode 200, 1 for 500, and 2 for anything else.

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/Os.h"
#include "client/ClientCommandLine.h"
#include "client/ClientRequest.h"
#include "client/PmsConnection.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitNoAnswer = 2;

std::string ReadDocument(const std::string& File) {
    if (File == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(File, std::ios::binary);
    if (!in) throw EUsageError("cannot read '" + File + "'");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RequestDocument(const TClientCommand& Command) {
    switch (Command.Kind) {
        case TClientCommand::TKind::Issue:
            return IssueCardDocument(Command.Issue);
        case TClientCommand::TKind::Read:
            return TypeOnlyDocument("ReadCard");
        case TClientCommand::TKind::Erase:
            return TypeOnlyDocument("EraseCard");
        case TClientCommand::TKind::Send:
            return ReadDocument(Command.SendFile);
        case TClientCommand::TKind::Help:
        case TClientCommand::TKind::Version:
            break;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const Os::TUtf8Arguments utf8(argc, argv);
    Os::PrepareConsole();
    TClientCommand command;
    std::string request;
    try {
        command = ParseClientCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (command.Kind == TClientCommand::TKind::Help) {
            std::cout << ClientUsage;
            return ExitSuccess;
        }
        if (command.Kind == TClientCommand::TKind::Version) {
            std::cout << "keybridge-client " << KEYBRIDGE_VERSION << "\n";
            return ExitSuccess;
        }
        request = RequestDocument(command);
    } catch (const EUsageError& e) {
        std::cerr << "keybridge-client: " << e.what() << "\nTry 'keybridge-client --help'.\n";
        return ExitNoAnswer;
    }

    std::string answer;
    try {
        asio::io_context context;
        TPmsConnection connection(context, ResolvePmsEndpoint(context, command.Host, command.Port),
                                  std::chrono::seconds(command.TimeoutSeconds));
        connection.Send(request);
        answer = connection.Receive();
    } catch (const EPmsError& e) {
        std::cerr << "keybridge-client: " << e.what() << "\n";
        return ExitNoAnswer;
    }

    std::cout << answer << std::endl;
    const std::string code = AnswerResultCode(answer);
    if (code == "200") return ExitSuccess;
    if (code == "500") return ExitFailure;
    std::cerr << "keybridge-client: the answer carries no ResultCode 200 or 500\n";
    return ExitNoAnswer;
}
