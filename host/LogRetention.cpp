#include "host/LogRetention.h"

#include <cmath>
#include <exception>
#include <system_error>

#include "base/DateTime.h"
#include "base/ErrorText.h"
#include "base/PathText.h"
#include "base/StrUtils.h"
#include "host/WriteLog.h"

namespace {

int Digits(const std::string& Text, std::size_t First, std::size_t Count) {
    int value = 0;
    for (std::size_t i = First; i < First + Count; ++i) value = value * 10 + (Text[i] - '0');
    return value;
}

}  // namespace

std::optional<std::chrono::year_month_day> DailyLogDate(const std::string& FileName) {
    // The length test comes first, because compare throws when its start lies past the end of the
    // name.
    if (FileName.size() != 12 || FileName.compare(8, 4, ".LOG") != 0) return std::nullopt;
    for (std::size_t i = 0; i < 8; ++i) {
        if (!IsDigit(FileName[i])) return std::nullopt;
    }
    // Eight digits need not be a date: 20230229.LOG has the right shape but fails ok(), so it is
    // never deleted.
    const std::chrono::year_month_day date{std::chrono::year(Digits(FileName, 0, 4)),
                                           std::chrono::month(static_cast<unsigned>(Digits(FileName, 4, 2))),
                                           std::chrono::day(static_cast<unsigned>(Digits(FileName, 6, 2)))};
    // There is no year 0, and no log was ever written in it.
    if (!date.ok() || date.year() < std::chrono::year(1)) return std::nullopt;
    return date;
}

TLogCleanup DeleteOldLogs(const std::filesystem::path& Folder, int KeepDays,
                          std::chrono::year_month_day Today, const std::string& LiveLog) {
    TLogCleanup result;
    if (KeepDays <= 0) return result;
    const std::chrono::sys_days oldestKept = std::chrono::sys_days(Today) - std::chrono::days(KeepDays);
    std::error_code ec;
    std::filesystem::directory_iterator it(Folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = PathToUtf8(it->path().filename());
        const auto date = DailyLogDate(name);
        if (!date || std::chrono::sys_days(*date) >= oldestKept || name == LiveLog) continue;
        // A folder or a link that merely carries the name is left alone.
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
        std::error_code removeError;
        if (std::filesystem::remove(it->path(), removeError)) {
            result.Deleted.push_back(name);
        } else if (removeError) {
            result.Errors.push_back(name + ": " + ErrorText(removeError));
        }
    }
    if (ec) result.Errors.push_back(PathToUtf8(Folder) + ": " + ErrorText(ec));
    return result;
}

TLogRetention::TClock TLogRetention::LocalClock() {
    auto today = [] {
        const TDateTimeParts now = DecodeDateTime(Now());
        return std::chrono::year_month_day{std::chrono::year(now.Year),
                                           std::chrono::month(static_cast<unsigned>(now.Month)),
                                           std::chrono::day(static_cast<unsigned>(now.Day))};
    };
    auto untilNextRun = [] {
        // A second past midnight, so the date has changed by then.
        const TDateTime now = Now();
        const double dayLeft = std::floor(now) + 1 - now;
        // At 23:59:00 a minute is left, so this gives 61000 ms.
        return std::chrono::milliseconds(std::llround(dayLeft * 86400000.0) + 1000);
    };
    return {today, untilNextRun};
}

TLogRetention::TLogRetention(std::filesystem::path Folder, int KeepDays, std::string LiveLog, TClock Clock)
    : FFolder(std::move(Folder)),
      FKeepDays(KeepDays),
      FLiveLog(std::move(LiveLog)),
      FClock(std::move(Clock)) {
    if (FKeepDays <= 0) return;
    RunOnce();
    FThread = std::thread([this] { RunDaily(); });
}

TLogRetention::~TLogRetention() {
    if (!FThread.joinable()) return;
    {
        const TLock lock(FMutex);
        // Set under the lock, or the thread could test the flag, miss the notify and sleep on
        // until its next run.
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TLogRetention::RunOnce() const {
    const TLogCleanup cleanup = DeleteOldLogs(FFolder, FKeepDays, FClock.Today(), FLiveLog);
    for (const std::string& name : cleanup.Deleted) WriteLog("删除过期日志: " + name);
    for (const std::string& error : cleanup.Errors) WriteLog("无法删除过期日志: " + error);
}

void TLogRetention::RunDaily() {
    TLock lock(FMutex);
    // A timeout returns false and starts a run, a stop returns true and ends the loop. The wait is
    // computed anew each round, so delays do not add up.
    while (!FWake.wait_for(lock, FClock.UntilNextRun(), [this]() REQUIRES(FMutex) { return FStopping; })) {
        // Released so that the destructor can set FStopping during a run; the next wait then
        // returns at once.
        lock.unlock();
        try {
            RunOnce();
        } catch (const std::exception& e) {  // the thread lives on; the next day tries again
            WriteLog(std::string("无法删除过期日志: ") + e.what());
        }
        lock.lock();
    }
}
