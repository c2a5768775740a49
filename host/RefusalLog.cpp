#include "host/RefusalLog.h"

#include <utility>

#include "host/WriteLog.h"

namespace {
constexpr auto Window = std::chrono::minutes(1);
}

void TRefusalLog::Refused(const std::string& Address) {
    const auto now = TClock::now();
    if (now - FTotalStart >= Window) {
        FTotalStart = now;
        FTotalLines = 0;
    }
    const auto known = FWindows.find(Address);
    if (known != FWindows.end() && now - known->second.Start < Window) {
        ++known->second.Count;
        return;
    }
    if (FTotalLines >= LinesPerMinute) {
        ++FUnlogged;
        return;
    }
    std::string line = "拒绝来自 " + Address + " 的连接（不在 [Security] AllowedClients 中）";
    if (known != FWindows.end() && known->second.Count > 0)
        line += "，此前一分钟内另有 " + std::to_string(known->second.Count) + " 次";
    if (FUnlogged > 0)
        line += "；另有 " + std::to_string(std::exchange(FUnlogged, 0)) + " 次拒绝因记录过多没有逐条记录";
    WriteLog(line);
    ++FTotalLines;
    FWindows[Address] = {now, 0};
    if (FWindows.size() > 4096)
        std::erase_if(FWindows, [&](const auto& Entry) { return now - Entry.second.Start >= Window; });
}
