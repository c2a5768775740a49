#pragma once
// Retention of the daily logs ([SysOption] LogKeepDays): deletes the files named exactly "yyyymmdd.LOG"
// with a real date that lies more than the kept number of days before today, and never any other file nor
// the log being written (its name is the start day's, however long the process runs).

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadRules.h"

// The date in a daily log's file name "yyyymmdd.LOG" (eight digits, a real date, ".LOG" in capitals), or
// nothing for any other name.
std::optional<std::chrono::year_month_day> DailyLogDate(const std::string& FileName);

struct TLogCleanup {
    std::vector<std::string> Deleted;  // file names
    std::vector<std::string> Errors;   // one message per daily log that could not be deleted or a folder
                                       // that could not be read
};

// Deletes the regular files of Folder (not its subfolders) named as a daily log whose date is more than
// KeepDays days before Today, except the one named LiveLog (a file name, the log being written). KeepDays
// <= 0 deletes nothing.
TLogCleanup DeleteOldLogs(const std::filesystem::path& Folder, int KeepDays,
                          std::chrono::year_month_day Today, const std::string& LiveLog);

// Runs DeleteOldLogs at construction and then once a day on a thread of its own, writing a log entry for
// every file deleted or not deletable. Destruction wakes that thread and joins it at once. Construct and
// destroy on one thread, while the log may be written (host/Startup.h).
class TLogRetention {
public:
    struct TClock {
        std::function<std::chrono::year_month_day()> Today;
        std::function<std::chrono::milliseconds()> UntilNextRun;
    };
    // Today's local date; the next run just after the next local midnight.
    static TClock LocalClock();

    // LiveLog is the file name of the log being written in Folder, which is kept. KeepDays <= 0 runs
    // nothing and starts no thread.
    TLogRetention(std::filesystem::path Folder, int KeepDays, std::string LiveLog,
                  TClock Clock = LocalClock());
    ~TLogRetention();
    TLogRetention(const TLogRetention&) = delete;
    TLogRetention& operator=(const TLogRetention&) = delete;

private:
    void RunOnce() const;
    void RunDaily();

    const std::filesystem::path FFolder;
    const int FKeepDays;
    const std::string FLiveLog;
    const TClock FClock;
    TMutex FMutex;
    std::condition_variable_any FWake;
    bool FStopping GUARDED_BY(FMutex) = false;
    std::thread FThread;
};
