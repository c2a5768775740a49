#include "host/LogFileUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "host/Globals.h"
#include "host/SysOptionUnit.h"
#include "host/TextCodec.h"

TLogFile::TLogFile(std::string FileName) : FileName(std::move(FileName)) {}

std::string TLogFile::FileNameFor(const std::filesystem::path& Folder, TDateTime Day) {
    return (Folder / (FormatDateTime("yyyymmdd", Day) + ".LOG")).string();
}

void TLogFile::WriteLog(const std::string& Text) const {
    if (SysOption != nullptr && !SysOption->WriteLog) return;
    // One writer at a time in this process; flock keeps writers of other processes out meanwhile.
    static std::mutex writer;
    std::lock_guard<std::mutex> lock(writer);
    const std::string entry = Utf8ToGbk(FormatDateTime("yyyy-mm-dd hh:nn:ss ", Now()) + Text + "\r\n");
    int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) == 0) {
        for (std::size_t done = 0; done < entry.size();) {
            ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}
