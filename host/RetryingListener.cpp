#include "host/RetryingListener.h"

#include <exception>
#include <utility>

#include "base/ThreadRules.h"
#include "host/WriteLog.h"

namespace {

const std::string AddressPrefix = "监听地址: ";

// "5 秒", "250 毫秒".
std::string IntervalText(std::chrono::milliseconds Interval) {
    if (Interval.count() % 1000 == 0) return std::to_string(Interval.count() / 1000) + " 秒";
    return std::to_string(Interval.count()) + " 毫秒";
}

}  // namespace

TRetryingListener::TRetryingListener(TStatusSink& Memo, TListenerSettings Settings,
                                     std::chrono::milliseconds RetryInterval)
    : FMemo(Memo),
      FPort(Settings.Port),
      FStartLine(Settings.StartLine),
      FRetryInterval(RetryInterval),
      FListener(*this, std::move(Settings)),
      FStatus(
          TStatusPart::Listener, AddressPrefix, [this] { return Problem(); },
          [this] { return FServing ? AddressPrefix + FListener.Address() : std::string(); }) {
    AssertMainThread();
}

TRetryingListener::~TRetryingListener() {
    AssertMainThread();
}

void TRetryingListener::StartServer() {
    AssertMainThread();
    try {
        FListener.StartServer();
    } catch (const std::exception& e) {
        FFailure = e.what();
        throw;
    }
    FServing = true;
}

bool TRetryingListener::Retry() {
    AssertMainThread();
    if (FServing) return true;
    TLogCapture quiet(TLogCapture::Divert);
    FHolding = true;
    std::string failure;
    try {
        FListener.StartServer();
        FServing = true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "未知错误";
    }
    FHolding = false;
    std::vector<std::string> held = std::exchange(FHeld, {});
    if (!FServing && failure == FFailure) return false;  // the same again: nothing new to say

    // Something new: the lines of this try go out, but for the start line, which the memo has already.
    quiet.Release();
    for (const std::string& line : held)
        if (line != FStartLine) FMemo.AppendStatusLine(line);
    FFailure = failure;
    if (!FServing) return false;
    const std::string line = "端口 " + std::to_string(FPort) + " 已空出，" + FStartLine;
    WriteLog(line);
    FMemo.AppendStatusLine(line);
    return true;
}

void TRetryingListener::StopServer() {
    AssertMainThread();
    FServing = false;
    FFailure.clear();
    FListener.StopServer();
}

void TRetryingListener::AppendStatusLine(const std::string& Line) {
    if (FHolding)
        FHeld.push_back(Line);
    else
        FMemo.AppendStatusLine(Line);
}

std::optional<std::string> TRetryingListener::Problem() const {
    if (FServing || FFailure.empty()) return std::nullopt;
    return FFailure + "（每 " + IntervalText(FRetryInterval) + "重试一次）";
}
