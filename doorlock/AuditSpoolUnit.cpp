/*
 * Appends rows and their progress notes as text lines to one file, and rebuilds from those lines
 * which rows are still undone. The constructor cuts off a partial last line, then replays the text
 * into the leftover list and the next free number. After that, each row goes through Append, Begin
 * and Done in that order, tied together by its sequence number. Every write goes to the one
 * descriptor opened for appending, and failures surface as exceptions naming the file.
 */
#include "doorlock/AuditSpoolUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "icdll/StateFiles.h"

namespace fs = std::filesystem;

namespace {

// Splits a line at the '|' that no '\\' escapes and undoes the escapes; false for a bad escape.
bool SplitFields(std::string_view Line, std::vector<std::string>& Fields) {
    Fields.clear();
    std::size_t start = 0;
    // Runs one step past the last character so that the end of the line closes the last field,
    // even an empty one. For example, a\|b|c gives the two fields a|b and c.
    for (std::size_t i = 0; i <= Line.size(); ++i) {
        if (i < Line.size() && Line[i] == '\\') {
            ++i;
        } else if (i == Line.size() || Line[i] == '|') {
            const std::optional<std::string> field = UnescapeField(Line.substr(start, i - start));
            if (!field) return false;
            Fields.push_back(*field);
            start = i + 1;
        }
    }
    return true;
}

std::string Moment(TDateTime Value) {
    // Seventeen significant digits bring a double back bit for bit, so a replayed row still
    // compares equal to its table row.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", Value);
    return text;
}

template <class T>
bool Parse(const std::string& Text, T& Value) {
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    // The number must fill the whole field: an empty text or 12x is refused.
    return ec == std::errc() && end == Text.data() + Text.size();
}

bool ParseRow(const std::vector<std::string>& F, TIssueCardRecord& Row) {
    // Twelve fields are the tag, the number and the ten columns.
    if (F.size() != 12 || (F[9] != "0" && F[9] != "1")) return false;
    Row.RegisterId = F[2];
    Row.CardNo = F[3];
    Row.RoomNo = F[4];
    Row.IsCopy = F[9] == "1";
    Row.GuestName = F[10];
    return Parse(F[5], Row.CardType) && Parse(F[6], Row.LastCheckInTime) && Parse(F[7], Row.CheckInTime) &&
           Parse(F[8], Row.CheckOutTime) && Parse(F[11], Row.OpratingTime);
}

// The undone rows of File's text, in order; NextSeq past every number seen. Unreadable lines are skipped.
std::vector<TAuditSpool::TEntry> Undone(std::istream& In, std::uint64_t& NextSeq) {
    std::map<std::uint64_t, TAuditSpool::TEntry> rows;
    std::vector<std::string> fields;
    for (std::string line; std::getline(In, line);) {
        std::uint64_t seq = 0;
        if (!SplitFields(line, fields) || fields.size() < 2 || !Parse(fields[1], seq)) continue;
        // Notes count as well as rows, so a number is not reused while any line in the file
        // mentions it.
        NextSeq = std::max(NextSeq, seq + 1);
        if (fields[0] == "R") {
            TAuditSpool::TEntry entry{seq, {}, std::nullopt};
            if (ParseRow(fields, entry.Row)) rows[seq] = entry;
        } else if (fields[0] == "B" && fields.size() == 3 && rows.contains(seq)) {
            std::int64_t count = 0;
            if (Parse(fields[2], count)) rows[seq].EqualRowsBefore = count;
        } else if (fields[0] == "D") {
            rows.erase(seq);
        }
    }
    std::vector<TAuditSpool::TEntry> undone;
    // The map is ordered by number, so rows come out in the order they were appended. With R|7 and
    // B|7|2 but no D|7, row 7 comes out with EqualRowsBefore 2.
    for (auto& [seq, entry] : rows) undone.push_back(std::move(entry));
    return undone;
}

[[noreturn]] void Fail(const fs::path& File, int Error) {
    throw std::runtime_error("发卡记录暂存文件 " + File.string() + ": " + std::strerror(Error));
}

}  // namespace

TAuditSpool::TAuditSpool(fs::path FileName) : File(std::move(FileName)) {
    FFd = ::open(File.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (FFd < 0) Fail(File, errno);
    std::string text;
    {
        std::ifstream in(File, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A line cut short by a crash goes, so that the next line starts on a line of its own.
    const std::size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (whole != text.size()) {
        if (::ftruncate(FFd, static_cast<off_t>(whole)) != 0) Fail(File, errno);
        text.resize(whole);
    }
    std::istringstream in(text);
    FLeftover = Undone(in, FNextSeq);
    // With nothing undone the old lines have no further use; FNextSeq keeps the value the replay
    // gave it.
    if (FLeftover.empty()) Clear();
}

TAuditSpool::~TAuditSpool() {
    if (FFd >= 0) ::close(FFd);
}

void TAuditSpool::Write(const std::string& Line, bool Flush) {
    if (const int error = AppendWhole(FFd, Line); error != 0) Fail(File, error);
    if (Flush && ::fdatasync(FFd) != 0) Fail(File, errno);
}

std::uint64_t TAuditSpool::Append(const TIssueCardRecord& Row) {
    const std::uint64_t seq = FNextSeq;
    Write("R|" + std::to_string(seq) + "|" + EscapeField(Row.RegisterId) + "|" + EscapeField(Row.CardNo) +
              "|" + EscapeField(Row.RoomNo) + "|" + std::to_string(Row.CardType) + "|" +
              Moment(Row.LastCheckInTime) + "|" + Moment(Row.CheckInTime) + "|" + Moment(Row.CheckOutTime) +
              "|" + (Row.IsCopy ? "1" : "0") + "|" + EscapeField(Row.GuestName) + "|" +
              Moment(Row.OpratingTime) + "\n",
          true);
    // Reached only when the write succeeded; after a throw the next Append takes the same number.
    ++FNextSeq;
    return seq;
}

void TAuditSpool::Begin(std::uint64_t Seq, std::int64_t Count) {
    // Flushed before returning, so the count is on disk before the caller starts the insert it
    // describes.
    Write("B|" + std::to_string(Seq) + "|" + std::to_string(Count) + "\n", true);
}

void TAuditSpool::Done(std::uint64_t Seq) {
    // Not flushed: a lost note leaves the row to the count that Begin recorded.
    Write("D|" + std::to_string(Seq) + "\n", false);
}

void TAuditSpool::Clear() {
    // Because of O_APPEND the next write lands at the new end, offset 0.
    if (::ftruncate(FFd, 0) != 0) Fail(File, errno);
}

std::size_t TAuditSpool::CountUndone(const fs::path& File) {
    // A file that cannot be opened yields no lines, and so counts as 0 rather than as an error.
    std::ifstream in(File, std::ios::binary);
    std::uint64_t next = 1;
    return Undone(in, next).size();
}
