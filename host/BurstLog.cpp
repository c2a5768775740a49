#include "host/BurstLog.h"

#include "host/WriteLog.h"

std::optional<std::string> TBurstLog::Note(const std::string& Line) {
    const auto now = TClock::now();
    const TLock lock(FMutex);
    if (FLogged && now - FStart < Window) {
        ++FCount;
        return std::nullopt;
    }
    std::string line = Line;
    if (FCount > 0) line += "（此前一分钟内另有 " + std::to_string(FCount) + " 次）";
    FStart = now;
    FCount = 0;
    FLogged = true;
    return line;
}

void TBurstLog::Log(const std::string& Line) {
    if (auto line = Note(Line)) WriteLog(*line);
}
