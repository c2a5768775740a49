#pragma once
// The encoder host's daily log: EncoderHost-YYYYMMDD.LOG in its home folder, one line an entry
// ("yyyy-mm-dd hh:nn:ss text", GBK, CR LF) as keybridge's log has them. Entries are written by a thread of
// the log's own, so a slow disk never holds a call or a connection; an entry that finds too many waiting
// is lost and counted in the next one written. Thread-safe.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

class THostLog {
public:
    explicit THostLog(std::filesystem::path Folder);
    // Waits at most a few seconds for the entries not written yet.
    ~THostLog();
    THostLog(const THostLog&) = delete;
    THostLog& operator=(const THostLog&) = delete;

    void Write(const std::string& Text);

private:
    struct TWriter;
    std::shared_ptr<TWriter> FWriter;
};
