#include "encoderhost/HostLog.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <thread>

#include "base/DateTime.h"
#include "base/Os.h"
#include "base/TextCodec.h"
#include "base/ThreadRules.h"

namespace {

constexpr std::size_t MaxWaiting = 10000;
constexpr auto EndWait = std::chrono::seconds(3);

std::filesystem::path FileOf(const std::filesystem::path& Folder, TDateTime Moment) {
    return Folder / ("EncoderHost-" + FormatDateTime("yyyymmdd", Moment) + ".LOG");
}

}  // namespace

// Shared with the writer thread, which may outlive the log when the disk hangs at the end.
struct THostLog::TWriter {
    explicit TWriter(std::filesystem::path Folder) : Folder(std::move(Folder)) {}

    void Run() {
        TLock lock(Mutex);
        for (;;) {
            Wake.wait(lock, [this]() REQUIRES(Mutex) { return !Queue.empty() || Ending; });
            if (Queue.empty()) break;
            std::string entry = std::move(Queue.front());
            Queue.pop_front();
            {
                const TUnlock unlock(Mutex);
                Append(entry);
            }
            Written.notify_all();
        }
        Idle = true;
        Written.notify_all();
    }

    void Append(const std::string& Entry) {
        std::error_code error;
        Os::TFile file =
            Os::OpenFile(FileOf(Folder, Now()), {.Access = Os::TAccess::Append, .Create = true}, error);
        if (!error) error = Os::AppendWhole(file, Utf8ToGbk(Entry));
        if (error) std::cerr << "encoder-host: 日志无法写入: " << error.message() << std::endl;
    }

    const std::filesystem::path Folder;
    TMutex Mutex;
    std::condition_variable_any Wake, Written;
    std::deque<std::string> Queue GUARDED_BY(Mutex);
    std::size_t Lost GUARDED_BY(Mutex) = 0;
    bool Ending GUARDED_BY(Mutex) = false;
    bool Idle GUARDED_BY(Mutex) = false;
};

THostLog::THostLog(std::filesystem::path Folder) : FWriter(std::make_shared<TWriter>(std::move(Folder))) {
    std::thread([writer = FWriter] { writer->Run(); }).detach();
}

THostLog::~THostLog() {
    TLock lock(FWriter->Mutex);
    FWriter->Ending = true;
    FWriter->Wake.notify_all();
    FWriter->Written.wait_for(lock, EndWait, [this]() REQUIRES(FWriter->Mutex) { return FWriter->Idle; });
}

void THostLog::Write(const std::string& Text) {
    std::string entry = FormatDateTime("yyyy-mm-dd hh:nn:ss ", Now()) + Text + "\r\n";
    const TLock lock(FWriter->Mutex);
    if (FWriter->Queue.size() >= MaxWaiting) {
        ++FWriter->Lost;
        return;
    }
    if (FWriter->Lost > 0) {
        FWriter->Queue.push_back(FormatDateTime("yyyy-mm-dd hh:nn:ss ", Now()) + "日志队列已满，丢失 " +
                                 std::to_string(FWriter->Lost) + " 条记录\r\n");
        FWriter->Lost = 0;
    }
    FWriter->Queue.push_back(std::move(entry));
    FWriter->Wake.notify_all();
}
