#include "tests/app/FormHome.h"

#include <optional>
#include <sstream>
#include <stdexcept>

#include "base/PathText.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/ProcessState.h"
#include "tests/integration/ServeTestSupport.h"

TFormHome::TFormHome(const std::string& IniText) : FPort(FreePort()), FProcess(Prepare(IniText)) {
    InterfaceKind = 1;
    Device.Forward = &Driver;
    Doorlock = &Device;
    Device.Open();
    Device.Forget();
}

TFormHome::~TFormHome() {
    Device.Close();
}

std::filesystem::path TFormHome::Prepare(const std::string& IniText) const {
    Encoder("init");
    Encoder("put blank");
    WriteFileBytes(OptionFile(), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FPort) +
                                     "\r\n[DoorlockOption]\r\nAppPath=" + EncoderDir().string() + "\r\n" +
                                     IniText);
    TDoorlockRecordManager::CreateTables(RecordStoreConnection(Home()));
    return Home();
}

std::string TFormHome::Encoder(const std::string& Arguments) const {
    // The command comes first, then the folder, then its arguments.
    std::istringstream words(Arguments);
    std::string command;
    words >> command;
    std::vector<std::string> line = {BuildProgram("virtual-encoder"), command, PathToUtf8(EncoderDir())};
    for (std::string word; words >> word;) line.push_back(word);
    const TProgramRun run = RunProgram(line);
    if (run.ExitCode != 0)
        throw std::runtime_error("failed: virtual-encoder " + Arguments + ": " + run.Stderr);
    std::string output = run.Stdout;
    std::erase(output, '\r');
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

std::vector<std::string> TFormHome::Query(const std::string& Sql) const {
    std::vector<std::string> rows;
    for (const auto& columns : QueryRows(Home() / "Client.mdb", Sql)) {
        std::string row;
        for (std::size_t i = 0; i < columns.size(); ++i) row += (i ? "|" : "") + columns[i];
        rows.push_back(row);
    }
    return rows;
}

std::string AnswerOf(int Port, const std::string& Request) {
    std::optional<TWireClient> client;
    try {
        client.emplace(Port);
    } catch (const std::runtime_error&) {
        return {};  // nobody listens
    }
    client->Send(FrameMessage(Request));
    return client->Receive().value_or("");
}
