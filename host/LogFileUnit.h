#pragma once
// The daily operation log. WriteLog may be called from any thread: entries are appended under one
// process-wide lock, so none is lost or torn.

#include <filesystem>
#include <string>

#include "host/DateTime.h"

class TLogFile {
public:
    explicit TLogFile(std::string FileName);  // opens nothing

    // "<folder>/yyyymmdd.LOG" for the day of Day.
    static std::string FileNameFor(const std::filesystem::path& Folder, TDateTime Day);

    // Appends "yyyy-mm-dd hh:nn:ss " + Text + CR LF as GBK bytes, unless SysOption's WriteLog is off.
    // Input and output errors lose the entry silently.
    void WriteLog(const std::string& Text) const;

    const std::string FileName;
};
