#include "tests/FormHome.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/ProcessState.h"
#include "tests/integration/ServeTestSupport.h"

TFormHome::TFormHome(const std::string& IniText) : FPort(FreePort()), FProcess(Prepare(IniText)) {
    InterfaceKind = 1;
    Doorlock = &Device;
    Device.Open();
    Device.Calls.clear();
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
    const std::size_t blank = Arguments.find(' ');
    const std::string command = std::string(KEYBRIDGE_BIN_DIR) + "/virtual-encoder " +
                                Arguments.substr(0, blank) + " '" + EncoderDir().string() + "'" +
                                (blank == std::string::npos ? "" : Arguments.substr(blank));
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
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
