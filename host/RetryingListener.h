#pragma once
// The window's listener, which does not give up on its port: when another program holds the port at the
// start, it tries again every RetryInterval (the front end's timer calls Retry) and serves as soon as the
// port is free. The first start says what went wrong as the listener does (memo, log, then the error); a
// try that fails the same way again adds nothing to the memo or the log; the one that succeeds says so in
// both. While it does not serve, the window's status has the problem; once it serves, its address.
// Created, driven and destroyed on the main thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Listener.h"
#include "host/StatusReport.h"
#include "host/StatusSink.h"

class TRetryingListener : private TStatusSink {
public:
    static constexpr std::chrono::milliseconds DefaultRetryInterval{5000};

    TRetryingListener(TStatusSink& Memo, TListenerSettings Settings,
                      std::chrono::milliseconds RetryInterval = DefaultRetryInterval);
    ~TRetryingListener() override;
    TRetryingListener(const TRetryingListener&) = delete;
    TRetryingListener& operator=(const TRetryingListener&) = delete;

    // The first start, as TListener::StartServer: throws when the port cannot be had.
    void StartServer();
    // Tries the port again when it does not serve yet; true once it serves. Throws nothing.
    bool Retry();
    // As TListener::StopServer.
    void StopServer();

    bool Serving() const { return FServing; }
    std::string Address() const { return FListener.Address(); }
    std::chrono::milliseconds RetryInterval() const { return FRetryInterval; }

private:
    // The listener's lines: to the memo, but for those of a try, which are held until it is known whether
    // they say something new.
    void AppendStatusLine(const std::string& Line) override;
    // The problem while it does not serve (the last failure and the retry), for the window's status.
    std::optional<std::string> Problem() const;

    TStatusSink& FMemo;
    const std::int32_t FPort;
    const std::string FStartLine;
    const std::chrono::milliseconds FRetryInterval;
    TListener FListener;
    std::string FFailure;  // why the last start failed, while it does not serve
    bool FServing = false;
    bool FHolding = false;           // during a try
    std::vector<std::string> FHeld;  // the try's memo lines
    TStatusProbe FStatus;
};
