#pragma once
// The door-lock kind's lock-record link to the PMS, beside its XML listener, as [LockLink] sets it up
// (doorlock/LockLinkOption.h): keybridge listens on Port, one of the process's listeners (MaxConnections
// counts its connections with theirs), or connects to PmsAddress and keeps the connection; the link itself
// is doorlock/RecordLink.h, its key requests are carried out on the encoders they name
// (doorlock/KeyRecordRequests.h). Its state is in the status report ("门锁记录链路: …", in the start line,
// the status lines and `keybridge --check`), in the window's status bar while it runs, and on the console
// as the link comes up and goes down. Created, started, stopped and destroyed on the main thread.

#include <memory>
#include <optional>
#include <string>

#include "doorlock/LockLinkOption.h"
#include "host/StatusReport.h"

class TConnector;
class TListener;
class TRecordLink;

class TLockLinkServer {
public:
    // Option: loaded, with the section Present. Nothing runs yet.
    explicit TLockLinkServer(const TLockLinkOption& Option);
    ~TLockLinkServer();  // stops one that runs
    TLockLinkServer(const TLockLinkServer&) = delete;
    TLockLinkServer& operator=(const TLockLinkServer&) = delete;

    // Starts listening or connecting and says so in the status report. Settings that cannot be used, and a
    // port that cannot be had, are problem lines of the report (and the log) instead, and no link runs:
    // the program serves on without it. Throws nothing.
    void Start();
    // Ends the link with LE (waiting a moment for the PMS's), stops listening or connecting, and waits a
    // bounded time for the key requests under way; answers that could not be delivered are said on the
    // console and in the log. Throws nothing.
    void Stop();

    // "门锁记录链路: 监听 0.0.0.0:8887" or "门锁记录链路: 连接 PMS 10.0.0.5:5010"; empty when it does not
    // run.
    std::string Where() const { return FWhere; }

private:
    struct TQuietMemo;

    const TLockLinkOption& FOption;
    std::unique_ptr<TQuietMemo> FMemo;
    std::shared_ptr<TRecordLink> FLink;
    std::unique_ptr<TListener> FListener;
    std::unique_ptr<TConnector> FConnector;
    std::optional<TStatusProbe> FStatus;
    std::string FWhere;
};

// What a start would say of [LockLink], without starting anything (`keybridge --check`): its settings'
// problems, or where it would listen or connect to.
void CheckLockLink(const TLockLinkOption& Option);
