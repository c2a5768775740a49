#include "doorlock/LockLinkServer.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <utility>

#include "base/ThreadRules.h"
#include "doorlock/KeyRecordCards.h"
#include "doorlock/KeyRecordRequests.h"
#include "doorlock/RecordLink.h"
#include "host/Connector.h"
#include "host/Listener.h"
#include "host/LogFileUnit.h"
#include "host/ProcessState.h"
#include "host/SysOptionUnit.h"
#include "host/WriteLog.h"
#include "wire/LockRecordFramer.h"

namespace {

const std::string LinePrefix = "门锁记录链路: ";
const std::string NotStarted = "门锁记录链路没有启动: ";

// A line for the console, from any thread.
void Console(const std::string& Line) {
    static TMutex mutex;
    const TLock lock(mutex);
    std::cout << TLogFile::Defanged(Line) << std::endl;
}

// The settings' warnings and problems into the report; whether the link can start.
bool ReportSettings(const TLockLinkOption& Option) {
    for (const std::string& warning : Option.LoadWarnings) ReportStatus(TStatusPart::Settings, warning, true);
    for (const std::string& problem : Option.Problems)
        ReportStatus(TStatusPart::Link, NotStarted + problem, true);
    return Option.Usable();
}

std::string ConnectWhere(const TLockLinkOption& Option) {
    return LinePrefix + "连接 PMS " + Option.Pms->Text();
}

// How the link's connections are served: the XML listener's limits and allowed peers, the record framing.
TListenerSettings ConnectionSettings(const TLockLinkOption& Option, std::shared_ptr<TRecordLink> Link) {
    TListenerSettings settings;
    settings.Port = Option.Port;
    settings.StartLine = LinePrefix + "监听服务器已经启动...";
    const TCodePage codePage = Option.CodePage;
    settings.MakeFramer = [codePage] { return std::make_unique<TLockRecordFramer>(codePage, WriteLog); };
    settings.Handler = std::move(Link);
    settings.MaxConnections = static_cast<std::size_t>(SysOption->MaxConnections);
    settings.RequestTimeout = std::chrono::seconds(SysOption->RequestTimeoutSeconds);
    settings.AllowedClients = SysOption->AllowedClients;
    settings.ShareRegistry = true;
    return settings;
}

}  // namespace

// The listener's start and stop lines are the XML listener's words: the link says its own in the report.
struct TLockLinkServer::TQuietMemo final : TStatusSink {
    void AppendStatusLine(const std::string&) override {}
};

TLockLinkServer::TLockLinkServer(const TLockLinkOption& Option)
    : FOption(Option), FMemo(std::make_unique<TQuietMemo>()) {}

TLockLinkServer::~TLockLinkServer() {
    Stop();
}

void TLockLinkServer::Start() {
    AssertMainThread();
    if (FLink || !ReportSettings(FOption)) return;
    TRecordLinkSettings settings;
    settings.Link.CodePage = FOption.CodePage;
    settings.Link.AliveInterval = std::chrono::seconds(FOption.AliveSeconds);
    settings.Console = Console;
    const TKeyRecordRules rules = KeyRecordRules(FOption, *SysOption);
    const std::chrono::milliseconds turnWait = std::chrono::seconds(FOption.AnswerSeconds);
    FLink = std::make_shared<TRecordLink>(std::move(settings), [rules, turnWait](const TKeyRequest& Request) {
        return CarryOutKeyRequest(Request, rules, turnWait);
    });
    TListenerSettings connection = ConnectionSettings(FOption, FLink);
    try {
        if (FOption.Mode == TLockLinkOption::TMode::Listen) {
            FListener = std::make_unique<TListener>(*FMemo, std::move(connection));
            FListener->StartServer();
            FWhere = LinePrefix + "监听 " + FListener->Address();
        } else {
            TConnectorSettings connector;
            connector.Name = "PMS";
            connector.Host = FOption.Pms->Host;
            connector.Port = FOption.Pms->Port;
            connector.Connection = std::move(connection);
            connector.Console = Console;
            FConnector = std::make_unique<TConnector>(std::move(connector));
            FConnector->Start();
            FWhere = ConnectWhere(FOption);
        }
    } catch (const std::exception& e) {  // the listener has logged it
        ReportStatus(TStatusPart::Link, NotStarted + e.what(), true);
        FListener.reset();
        FConnector.reset();
        FLink.reset();
        return;
    }
    ReportStatus(TStatusPart::Link, FWhere);
    // The window follows the link: a problem while it is down.
    FStatus.emplace(
        TStatusPart::Link, LinePrefix,
        [this]() -> std::optional<std::string> {
            const TRecordLink::TState state = FLink->State();
            if (state.Up) return std::nullopt;
            std::string why =
                state.Peer.empty() ? "PMS 没有连接" : "PMS " + state.Peer + " 已连接，链路尚未开始";
            if (FConnector && state.Peer.empty()) {
                const TConnector::TState connector = FConnector->State();
                if (!connector.Trouble.empty()) why = connector.Trouble;
            }
            return FWhere + "，未建立（" + why + "）";
        },
        [this] { return FWhere + "，已建立（PMS " + FLink->State().Peer + "）"; });
}

void TLockLinkServer::Stop() {
    AssertMainThread();
    if (!FLink) return;
    FStatus.reset();
    FLink->End();
    try {
        if (FListener) FListener->StopServer();
        if (FConnector) FConnector->Stop();
    } catch (
        const std::exception& e) {  // a connection that outlived the stop limit: the kind ends the program
        WriteLog(e.what());
    }
    const std::chrono::milliseconds wait = TListenerSettings().StopWait;
    if (!FLink->WaitForRequests(wait))
        WriteLog("门锁记录的请求在 " + std::to_string(wait.count()) + " 毫秒内没有全部结束");
    if (const std::size_t held = FLink->State().HeldAnswers; held > 0) {
        const std::string line = "门锁记录链路已结束，" + std::to_string(held) + " 条应答没有送达 PMS";
        WriteLog(line);
        Console(line);
    }
    FListener.reset();
    FConnector.reset();
    FLink.reset();
    FWhere.clear();
}

void CheckLockLink(const TLockLinkOption& Option) {
    AssertMainThread();
    if (!ReportSettings(Option)) return;
    if (Option.Mode == TLockLinkOption::TMode::Listen)
        ReportStatus(TStatusPart::Link,
                     LinePrefix + "监听 0.0.0.0:" + std::to_string(Option.Port) + "（--check 不启动监听）");
    else
        ReportStatus(TStatusPart::Link, ConnectWhere(Option) + "（--check 不连接）");
}
