// keybridge-client: a command-line PMS. Sends one door-lock request to keybridge, prints the answer
// document and exits with 0 for ResultCode 200, 1 for 500, and 2 for anything else.

#include <chrono>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "client/ClientCommandLine.h"
#include "client/ClientRequest.h"
#include "client/PmsConnection.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitNoAnswer = 2;

std::string ReadDocument(const std::string& File) {
    if (File == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    Os::TFileContents contents = Os::ReadWholeFile(PathFromUtf8(File));
    switch (contents.Outcome) {
        case Os::TFileContents::Read:
            return std::move(contents.Bytes);
        case Os::TFileContents::Missing:
            contents.Error = std::make_error_code(std::errc::no_such_file_or_directory);
            break;
        case Os::TFileContents::Folder:
            throw EUsageError("无法读取“" + File + "”: 它是一个文件夹");
        case Os::TFileContents::NotRegular:
            throw EUsageError("无法读取“" + File + "”: 它不是普通文件");
        case Os::TFileContents::Failed:
            break;
    }
    throw EUsageError("无法读取“" + File + "”: " + ErrorText(contents.Error));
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
        std::cerr << "keybridge-client: " << e.what() << "\n用法见 keybridge-client --help。\n";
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
    std::cerr << "keybridge-client: 应答中没有 ResultCode 200 或 500\n";
    return ExitNoAnswer;
}
