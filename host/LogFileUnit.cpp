#include "host/LogFileUnit.h"

#include <cstdint>
#include <utility>

#include "base/PathText.h"
#include "host/ProcessState.h"
#include "host/RequestContext.h"
#include "host/SysOptionUnit.h"

namespace {

// The last entry that this thread queued while serving a request, and the writer it went to.
thread_local std::pair<const TLogWriter*, std::uint64_t> OwnEntries{nullptr, 0};

}  // namespace

// The name of the start day's file, kept past midnight.
TLogFile::TLogFile(std::string FileName, TLogLimits Limits)
    : FileName(std::move(FileName)),
      FWriter([name = PathFromUtf8(this->FileName)](std::string_view) { return name; }, "keybridge", Limits) {
}

std::string TLogFile::FileNameFor(const std::filesystem::path& Folder, TDateTime Day) {
    return PathToUtf8(Folder / (FormatDateTime("yyyymmdd", Day) + ".LOG"));
}

void TLogFile::WriteLog(const std::string& Text) const {
    if (SysOption != nullptr && !SysOption->WriteLog) return;
    const std::uint64_t ticket = FWriter.Write(Text);
    // A request's entries are waited for together, before its answer and at its end (AwaitOwnEntries).
    if (CurrentRequest() != nullptr) {
        if (ticket != 0) OwnEntries = {&FWriter, ticket};
        return;
    }
    FWriter.AwaitEntry(ticket);
}

void TLogFile::AwaitOwnEntries() const {
    const auto [writer, ticket] = std::exchange(OwnEntries, {});
    if (writer == &FWriter) FWriter.AwaitEntry(ticket);
}
