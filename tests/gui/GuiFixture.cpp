#include "tests/gui/GuiFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "host/Globals.h"
#include "host/OptionUnit.h"
#include "host/Startup.h"

void TRecordingDoorlock::ShowOptions() {
    Calls.push_back("ShowOptions");
    FDriver.ShowOptions();
}

bool TRecordingDoorlock::Open() {
    Calls.push_back("Open");
    return FDriver.Open();
}

void TRecordingDoorlock::Beep() {
    Calls.push_back("Beep");
    FDriver.Beep();
}

bool TRecordingDoorlock::Close() {
    Calls.push_back("Close");
    return FDriver.Close();
}

bool TRecordingDoorlock::IssueCard(const std::string& RegisterId, const std::string& Building,
                                   const std::string& Floor, const std::string& Room,
                                   const std::string& GuestName, TDateTime CheckIn, TDateTime CheckIn2,
                                   TDateTime CheckOut, TDateTime CheckOut2, bool IsCopy,
                                   std::int64_t& CardNo) {
    Calls.push_back("IssueCard");
    Issues.push_back(
        {RegisterId, Building, Floor, Room, GuestName, CheckIn, CheckIn2, CheckOut, CheckOut2, IsCopy});
    return FDriver.IssueCard(RegisterId, Building, Floor, Room, GuestName, CheckIn, CheckIn2, CheckOut,
                             CheckOut2, IsCopy, CardNo);
}

bool TRecordingDoorlock::ReadCard(std::int64_t& CardNo) {
    Calls.push_back("ReadCard");
    return FDriver.ReadCard(CardNo);
}

bool TRecordingDoorlock::EraseCard() {
    Calls.push_back("EraseCard");
    return FDriver.EraseCard();
}

TGuiHome::TGuiHome(const std::string& IniText) : FPort(FreePort()) {
    Encoder("init");
    Encoder("put blank");
    WriteFileBytes(OptionFile(), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(FPort) +
                                     "\r\n[DoorlockOption]\r\nAppPath=" + EncoderDir().string() + "\r\n" +
                                     IniText);
    TDoorlockRecordManager::CreateTables(TProcessServices::DatabaseConnection(Home()));
    FServices = std::make_unique<TProcessServices>(Home());
    InterfaceKind = 1;
    Doorlock = &Device;
    Device.Open();
    Device.Calls.clear();
}

TGuiHome::~TGuiHome() {
    Device.Close();
    Doorlock = nullptr;
    InterfaceKind = 0;
    KeepConnection = false;
    FServices.reset();
}

std::string TGuiHome::Encoder(const std::string& Arguments) const {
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

std::vector<std::string> TGuiHome::Query(const std::string& Sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((Home() / "Client.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open Client.mdb");
    }
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(error);
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(s);
        throw std::runtime_error("no free port");
    }
    close(s);
    return ntohs(address.sin_port);
}

std::string Exchange(int Port, const std::string& Request) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string bytes = Request + '\0';
        if (send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
            char c;
            while (recv(s, &c, 1, 0) == 1 && c != '\0') answer += c;
        }
    }
    close(s);
    return answer;
}
