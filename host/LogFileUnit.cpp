#include "host/LogFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "host/Globals.h"
#include "host/StrUtils.h"
#include "host/SysOptionUnit.h"
#include "host/TextCodec.h"
#include "icdll/StateFiles.h"

namespace {

// How often the name is looked at to see whether an operator moved or deleted the file.
constexpr auto NameCheckInterval = std::chrono::milliseconds(250);

std::mutex SinkMutex;
std::function<void(const std::string&)> TroubleSink;  // guarded by SinkMutex

void ReportTrouble(const std::string& Message) {
    std::lock_guard lock(SinkMutex);
    if (TroubleSink)
        TroubleSink(Message);
    else
        std::cerr << "keybridge: " << Message << std::endl;
}

// "dddd-dd-dd" at the start of Line: how every entry begins.
bool StartsLikeAnEntry(std::string_view Line) {
    static constexpr std::string_view Shape = "dddd-dd-dd";
    if (Line.size() < Shape.size()) return false;
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        if (Shape[i] == 'd' ? !IsDigit(Line[i]) : Line[i] != Shape[i]) return false;
    }
    return true;
}

}  // namespace

void SetLogTroubleSink(std::function<void(const std::string&)> Sink) {
    std::lock_guard lock(SinkMutex);
    TroubleSink = std::move(Sink);
}

TLogFile::TLogFile(std::string FileName) : FileName(std::move(FileName)) {}

TLogFile::~TLogFile() {
    if (FFd >= 0) ::close(FFd);
}

std::string TLogFile::FileNameFor(const std::filesystem::path& Folder, TDateTime Day) {
    return (Folder / (FormatDateTime("yyyymmdd", Day) + ".LOG")).string();
}

std::string TLogFile::Defanged(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    bool lineStart = false;  // right after a line break; the first line follows the entry's own stamp
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (lineStart && StartsLikeAnEntry(Text.substr(i))) out += '\t';
        lineStart = c == '\r' || c == '\n';
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void TLogFile::WriteLog(const std::string& Text) const {
    if (SysOption != nullptr && !SysOption->WriteLog) return;
    const std::string entry =
        Utf8ToGbk(FormatDateTime("yyyy-mm-dd hh:nn:ss ", Now()) + Defanged(Text) + "\r\n");
    std::lock_guard lock(FMutex);
    const int error = Append(entry);
    if (error != 0 && !FFailing) {
        FFailing = true;
        ReportTrouble("日志文件 " + FileName + " 无法写入: " + std::strerror(error));
    } else if (error == 0 && FFailing) {
        FFailing = false;
        ReportTrouble("日志文件 " + FileName + " 又可以写入了");
    }
}

int TLogFile::Append(const std::string& Entry) const {
    // The open file stays ours until an operator moves or deletes it; then the name gets a new file.
    const auto now = std::chrono::steady_clock::now();
    if (FFd >= 0 && now >= FNextNameCheck) {
        FNextNameCheck = now + NameCheckInterval;
        struct stat named {};
        if (::stat(FileName.c_str(), &named) != 0 || named.st_ino != FInode || named.st_dev != FDevice) {
            ::close(FFd);
            FFd = -1;
        }
    }
    if (FFd < 0) {
        FFd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (FFd < 0) return errno;
        struct stat opened {};
        ::fstat(FFd, &opened);
        FInode = opened.st_ino;
        FDevice = opened.st_dev;
        FNextNameCheck = now + NameCheckInterval;
    }

    // No lock of anyone else's can hold an entry up.
    return AppendWhole(FFd, Entry);
}
