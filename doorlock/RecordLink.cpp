#include "doorlock/RecordLink.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "host/RequestContext.h"
#include "host/WriteLog.h"

namespace {

using TClock = TProtocolSession::TClock;

TLinkClock LinkClock() {
    return {TClock::now(), Now()};
}

}  // namespace

// One connection's part: what it is to the link, and its record budget. Its role changes under the link's
// mutex; the budget is its own thread's.
class TRecordLink::TSession final : public TProtocolSession {
public:
    enum class TRole {
        Waiting,  // for its first record or for ListenFirst to pass
        Current,  // carries the link
        Retired,  // replaced, closed by the link, or too late: it ends
    };

    TSession(std::shared_ptr<TRecordLink> Link, TServedConnection& Connection)
        : Connection(Connection),
          OpenedAt(TClock::now()),
          FLink(std::move(Link)),
          FTokens(FLink->FSettings.RecordBurst) {}
    ~TSession() override { FLink->Gone(*this); }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    bool Message(const std::string& Bytes) override { return FLink->Received(*this, Bytes); }
    TClock::time_point WakeAt() const override { return FLink->WakeAt(*this); }
    bool Wake() override { return FLink->Wake(*this); }

    // One record's worth of the budget; false when it is spent.
    bool Spend(TClock::time_point At) {
        const std::chrono::duration<double> since = At - FRefilled;
        FRefilled = At;
        FTokens = std::min(FLink->FSettings.RecordBurst,
                           FTokens + since.count() * FLink->FSettings.RecordsPerSecond);
        if (FTokens < 1) return false;
        FTokens -= 1;
        return true;
    }

    TServedConnection& Connection;
    const TClock::time_point OpenedAt;
    TRole Role = TRole::Waiting;  // under the link's mutex

private:
    const std::shared_ptr<TRecordLink> FLink;
    double FTokens;
    TClock::time_point FRefilled = OpenedAt;
};

// What a key request's thread serves: no peer of its own to go (its answer waits for the link), and no
// connection that may be cut for it.
class TRecordLink::TRequest final : public TRequestContext {
public:
    explicit TRequest(const TRecordLink& Link) : FLink(Link) {}
    bool PeerGone() const override { return false; }
    bool Stopping() const override { return FLink.FStopping.load(); }

private:
    const TRecordLink& FLink;
};

TRecordLink::TRecordLink(TRecordLinkSettings Settings, TCarryOut CarryOut)
    : FSettings(std::move(Settings)), FCarryOut(std::move(CarryOut)), FLink(FSettings.Link) {}

TRecordLink::~TRecordLink() = default;

std::unique_ptr<TProtocolSession> TRecordLink::Open(TServedConnection& Connection, TStatusSink&) {
    return std::make_unique<TSession>(shared_from_this(), Connection);
}

bool TRecordLink::Received(TSession& Session, const std::string& Bytes) {
    const TLock lock(FMutex);
    const TLinkClock now = LinkClock();
    if (!Session.Spend(now.Steady)) {
        WriteLog(Session.Connection.Peer() + " 发来的记录超过每秒 " +
                 std::to_string(static_cast<long>(FSettings.RecordsPerSecond)) + " 条，门锁记录连接已关闭");
        Retire(Session);
        return false;
    }
    if (Session.Role == TSession::TRole::Waiting && !TakeOver(Session, now)) return false;
    if (Session.Role != TSession::TRole::Current) return false;
    Apply(FLink.ReceivedRecordBytes(Bytes, now));
    return Session.Role == TSession::TRole::Current;
}

TClock::time_point TRecordLink::WakeAt(const TSession& Session) {
    const TLock lock(FMutex);
    switch (Session.Role) {
        case TSession::TRole::Waiting:
            return FEnding ? TClock::now() : Session.OpenedAt + FSettings.Link.ListenFirst;
        case TSession::TRole::Current:
            return FLink.NextTick().value_or(TClock::time_point::max());
        case TSession::TRole::Retired:
            break;
    }
    return TClock::now();
}

bool TRecordLink::Wake(TSession& Session) {
    const TLock lock(FMutex);
    const TLinkClock now = LinkClock();
    // Silent for ListenFirst since it opened: it carries the link, and is called at once.
    if (Session.Role == TSession::TRole::Waiting && !TakeOver(Session, {Session.OpenedAt, now.Local}))
        return false;
    if (Session.Role != TSession::TRole::Current) return false;
    Apply(FLink.Tick(now));
    return Session.Role == TSession::TRole::Current;
}

void TRecordLink::Gone(TSession& Session) {
    const TLock lock(FMutex);
    if (FCurrent == &Session) {
        FCurrent = nullptr;
        Apply(FLink.Closed(LinkClock()));
    }
    Session.Role = TSession::TRole::Retired;
    FChanged.notify_all();
}

bool TRecordLink::TakeOver(TSession& Session, const TLinkClock& Now) {
    if (FEnding) {
        Session.Role = TSession::TRole::Retired;
        return false;
    }
    const std::string& peer = Session.Connection.Peer();
    if (FCurrent != nullptr) {
        WriteLog("来自 " + peer + " 的新连接取代了 " + FCurrent->Connection.Peer() + " 的门锁记录连接");
        FCurrent->Role = TSession::TRole::Retired;
        FCurrent->Connection.Shutdown();
    } else {
        WriteLog("门锁记录连接来自 " + peer);
    }
    FCurrent = &Session;
    Session.Role = TSession::TRole::Current;
    Apply(FLink.Opened(Now));  // takes the old connection as gone
    return true;
}

void TRecordLink::Retire(TSession& Session) {
    const bool current = FCurrent == &Session;
    Session.Role = TSession::TRole::Retired;
    Session.Connection.Shutdown();
    if (!current) return;
    FCurrent = nullptr;
    Apply(FLink.Closed(LinkClock()));
}

void TRecordLink::Apply(TLinkStep Step) {
    for (const std::string& line : Step.Log) WriteLog(line);
    if (!Step.Send.empty()) {
        std::string failure = "没有连接";
        if (FCurrent != nullptr) {
            try {
                FCurrent->Connection.Write(FLink.Wire(Step.Send));
                failure.clear();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        if (!failure.empty()) {
            WriteLog("门锁记录没有送达 PMS，连接已关闭: " + failure);
            if (FCurrent != nullptr) Retire(*FCurrent);
            Apply(FLink.Unsent(Step.Send));
        }
    }
    for (TKeyRequest& request : Step.Requests) Dispatch(std::move(request));
    if (Step.Close && FCurrent != nullptr) Retire(*FCurrent);
    if (Step.LinkUp && FSettings.Console) {
        FSettings.Console(*Step.LinkUp && FCurrent != nullptr
                              ? "门锁记录链路已建立（PMS " + FCurrent->Connection.Peer() + "）"
                              : std::string("门锁记录链路已断开"));
    }
    FChanged.notify_all();
}

void TRecordLink::Dispatch(TKeyRequest Request) {
    const auto refuse = [&](const std::string& Why, TAnswerStatus Status, const std::string& Text)
                            REQUIRES(FMutex) {
                                WriteLog(Why);
                                Apply(FLink.Answer(AnswerTo(Request, Status, Text), LinkClock()));
                            };
    if (FRequests >= FSettings.MaxRequests) {
        refuse("已有 " + std::to_string(FRequests) + " 个门锁记录请求在执行，新的请求应答 BY",
               TAnswerStatus::Busy, "发卡器忙，请稍后再试");
        return;
    }
    ++FRequests;
    try {
        std::thread([self = shared_from_this(), Request] { self->Serve(Request); }).detach();
    } catch (const std::system_error& e) {
        --FRequests;
        refuse(std::string("门锁记录请求无法执行: ") + e.what(), TAnswerStatus::Retry, "系统忙，请重试");
    }
}

void TRecordLink::Serve(const TKeyRequest& Request) {
    const TActiveWork work;
    TKeyAnswer answer;
    {
        const TRequest context(*this);
        const TRequestScope scope(context);
        answer = FCarryOut(Request);
    }
    const TLock lock(FMutex);
    Apply(FLink.Answer(answer, LinkClock()));
    WriteLog("完成一次操作");
    --FRequests;
    FChanged.notify_all();
}

void TRecordLink::End() {
    TLock lock(FMutex);
    FEnding = true;
    FStopping = true;
    Apply(FLink.End(LinkClock()));
    FChanged.wait_for(FMutex, FSettings.Link.EndWait,
                      [this]() REQUIRES(FMutex) { return !FLink.Connected(); });
}

bool TRecordLink::WaitForRequests(std::chrono::milliseconds Wait) {
    TLock lock(FMutex);
    return FChanged.wait_for(FMutex, Wait, [this]() REQUIRES(FMutex) { return FRequests == 0; });
}

TRecordLink::TState TRecordLink::State() const {
    const TLock lock(FMutex);
    return {FLink.Up(), FCurrent != nullptr ? FCurrent->Connection.Peer() : std::string(),
            FLink.HeldAnswers()};
}
