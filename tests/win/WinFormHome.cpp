// Winsock before the form headers, which include windows.h.
#include <winsock2.h>

#include "tests/win/WinFormHome.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "app/KindList.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordStoreStartup.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "host/WindowStatus.h"
#include "host/win/InterfaceKindWindow.h"

TWinFormHome::TWinFormHome(const std::string& IniText) : FProcess(Prepare(IniText)) {
    SysOption->ListenPort = 0;  // a port the system chooses, as `keybridge --port 0` does
    SetInterfaceKindWindows(KindWindowList());
    for (const TInterfaceKindWindow* kind : InterfaceKindWindows()) kind->Prepare();
    InterfaceKind = 1;
    Device.Forward = &Driver;
    Doorlock = &Device;
    Device.Open();
    Device.Forget();
}

TWinFormHome::~TWinFormHome() {
    Device.Close();
}

std::filesystem::path TWinFormHome::Prepare(const std::string& IniText) const {
    TEncoderFolder::Init(EncoderDir());
    Encoder().UpdateSlot(0, [](TCardSlot& Slot) { Slot.Put(TCardKind::Blank); });
    WriteFileBytes(OptionFile(), Os::Utf8ToGbk("[DoorlockOption]\r\nAppPath=" + PathToUtf8(EncoderDir()) +
                                               "\r\n" + IniText));
    TDoorlockRecordManager::CreateTables(RecordStoreConnection(Home()));
    return Home();
}

std::vector<std::string> TWinFormHome::Query(const std::string& Sql) const {
    sqlite3* raw = nullptr;
    const std::string file = PathToUtf8(Home() / "Client.mdb");
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    sqlite3_busy_timeout(db.get(), 10000);
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), Sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(rawStatement, sqlite3_finalize);
    std::vector<std::string> rows;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            const auto* text = sqlite3_column_text(statement.get(), i);
            row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(row);
    }
    return rows;
}

int ListenPort() {
    const std::string working = CurrentWindowStatus().Working;
    const std::string prefix = "监听地址: 0.0.0.0:";
    const std::size_t at = working.find(prefix);
    if (at == std::string::npos) return 0;
    return std::atoi(working.c_str() + at + prefix.size());
}

std::string AnswerOf(int Port, const std::string& Request) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Winsock");
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    std::string answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The answer comes within the test's patience, or the test fails with what came.
    DWORD patience = 30000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&patience), sizeof(patience));
    if (Port > 0 && connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string frame = Request + '\0';
        send(socket, frame.data(), static_cast<int>(frame.size()), 0);
        char buffer[4096];
        for (int n; (n = recv(socket, buffer, sizeof(buffer), 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(n));
            if (const std::size_t end = answer.find('\0'); end != std::string::npos) {
                answer.resize(end);
                break;
            }
        }
    }
    closesocket(socket);
    WSACleanup();
    return answer;
}

TFormAnswers::TFormAnswers() {
    TWinForm::SetShownHook([this](TWinForm& Form) {
        const std::string name = Form.Layout().Name;
        FShown.push_back(name);
        const auto answer = FAnswers.find(name);
        if (answer != FAnswers.end()) answer->second(Form);
        if (Form.Visible() && Form.ModalResult() == TModalResult::None) FLeftOpen.push_back(name);
    });
}

TFormAnswers::~TFormAnswers() {
    TWinForm::SetShownHook(nullptr);
}

void TFormAnswers::Answer(const std::string& Form, std::function<void(TWinForm&)> Answer) {
    FAnswers[Form] = std::move(Answer);
}

std::function<void(TWinForm&)> EnterPassword(const std::string& Text) {
    return [Text](TWinForm& Prompt) {
        Prompt.SetText("edtPswd", Text);
        Prompt.Click("btnOK");
    };
}

std::vector<std::string> Texts(const TMessageRecorder& Messages) {
    std::vector<std::string> texts;
    for (const TFormMessage& shown : Messages.Shown()) texts.push_back(shown.Text);
    return texts;
}
