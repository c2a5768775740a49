#include "doorlock/AuditSpool.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "base/ErrorText.h"
#include "base/Os.h"
#include "base/PathText.h"
#include "base/StateFiles.h"

namespace fs = std::filesystem;

namespace {

// Splits a line at the '|' that no '\\' escapes and undoes the escapes; false for a bad escape.
bool SplitFields(std::string_view Line, std::vector<std::string>& Fields) {
    Fields.clear();
    std::size_t start = 0;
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
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", Value);
    return text;
}

template <class T>
bool Parse(const std::string& Text, T& Value) {
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return ec == std::errc() && end == Text.data() + Text.size();
}

// A moment the shared date-time type can name: from 0001-01-01 to 9999-12-31. Anything else (nan, inf,
// 1e300) is no real moment and cannot be decoded.
bool RealMoment(TDateTime Value) {
    return std::isfinite(Value) && Value >= -693593.0 && Value < 2958466.0;
}

bool ParseMoment(const std::string& Text, TDateTime& Value) {
    return Parse(Text, Value) && RealMoment(Value);
}

bool ParseRow(const std::vector<std::string>& F, TIssueCardRecord& Row) {
    if (F.size() != 12 || (F[9] != "0" && F[9] != "1")) return false;
    Row.RegisterId = F[2];
    Row.CardNo = F[3];
    Row.RoomNo = F[4];
    Row.IsCopy = F[9] == "1";
    Row.GuestName = F[10];
    return Parse(F[5], Row.CardType) && ParseMoment(F[6], Row.LastCheckInTime) &&
           ParseMoment(F[7], Row.CheckInTime) && ParseMoment(F[8], Row.CheckOutTime) &&
           ParseMoment(F[11], Row.OpratingTime);
}

// One pass over a spool's first Length bytes: the rows left undone, their Begin notes, the rows that
// cannot be used (still undone), and the number past every one seen. Unreadable lines are skipped.
struct TScan {
    TAuditSpool::TSeqSet Undone;
    TAuditSpool::TSeqSet Unusable;
    std::map<std::uint64_t, std::int64_t> Begun;
    std::uint64_t NextSeq = 1;

    void Read(std::istream& In, std::uint64_t Length) {
        std::vector<std::string> fields;
        TIssueCardRecord row;
        std::uint64_t at = 0;
        for (std::string line; at < Length && std::getline(In, line);) {
            at += line.size() + 1;
            std::uint64_t seq = 0;
            if (!SplitFields(line, fields) || fields.size() < 2 || !Parse(fields[1], seq) || seq == 0)
                continue;
            NextSeq = std::max(NextSeq, seq + 1);
            if (fields[0] == "R") {
                (ParseRow(fields, row) ? Undone : Unusable).Insert(seq);
            } else if (fields[0] == "B" && fields.size() == 3 && Undone.Contains(seq)) {
                std::int64_t count = 0;
                if (Parse(fields[2], count)) Begun[seq] = count;
            } else if (fields[0] == "D") {
                Undone.Erase(seq);
                Unusable.Erase(seq);
                Begun.erase(seq);
            }
        }
    }
};

// The length of File's text up to its last whole line.
std::uint64_t WholeLines(const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    std::uint64_t whole = 0, at = 0;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i)
            if (buffer[i] == '\n') whole = at + static_cast<std::uint64_t>(i) + 1;
        at += static_cast<std::uint64_t>(got);
    }
    return whole;
}

[[noreturn]] void Fail(const fs::path& File, const std::error_code& Error) {
    throw std::runtime_error("发卡记录暂存文件 " + PathToUtf8(File) + ": " + ErrorText(Error));
}

constexpr Os::TOpenOptions Appending{
    .Access = Os::TAccess::Append, .Create = true, .Permissions = fs::perms(0640)};

}  // namespace

TAuditSpool::TAuditSpool(fs::path FileName) : File(std::move(FileName)) {
    std::error_code error;
    FFile = Os::OpenFile(File, Appending, error);
    if (error) Fail(File, error);
    // A line cut short by a crash goes, so that the next line starts on a line of its own.
    std::uint64_t size = 0;
    if (error = Os::FileSize(FFile, size); error) Fail(File, error);
    FReadTo = WholeLines(File);
    if (FReadTo != size && (error = Os::Truncate(FFile, FReadTo))) Fail(File, error);
    TScan scan;
    {
        std::ifstream in(File, std::ios::binary);
        scan.Read(in, FReadTo);
    }
    FNextSeq = scan.NextSeq;
    FUndone = std::move(scan.Undone);
    FBegun = std::move(scan.Begun);
    FPending = FUndone.Size();
    if (const std::size_t unusable = scan.Unusable.Size(); unusable > 0) SetAside(scan.Unusable);
    if (FPending == 0) {
        if (FSetAsideError.empty()) Clear();  // else the unusable rows stay where they are
        return;
    }
    FReader.open(File, std::ios::binary);
    if (!FReader) Fail(File, std::error_code(errno, std::generic_category()));
}

void TAuditSpool::SetAside(const TSeqSet& Unusable) {
    const fs::path side = SetAsideFile(File);
    std::string lines;
    {
        std::ifstream in(File, std::ios::binary);
        std::vector<std::string> fields;
        std::uint64_t at = 0;
        for (std::string line; at < FReadTo && std::getline(in, line);) {
            at += line.size() + 1;
            std::uint64_t seq = 0;
            if (SplitFields(line, fields) && fields.size() >= 2 && fields[0] == "R" &&
                Parse(fields[1], seq) && Unusable.Contains(seq))
                lines += line + "\n";
        }
    }
    std::error_code error;
    Os::TFile sideFile = Os::OpenFile(side, Appending, error);
    if (!error) error = Os::AppendWhole(sideFile, lines);
    if (!error) error = Os::FlushToDisk(sideFile);
    if (error) {
        FSetAsideError = PathToUtf8(side) + ": " + ErrorText(error);
        return;
    }
    FSetAside = Unusable.Size();
    // Noted done, so that the next opening does not set them aside again; a lost note only repeats that.
    std::string notes;
    for (const auto& [first, last] : Unusable.Runs())
        for (std::uint64_t seq = first; seq <= last && seq != 0; ++seq)
            notes += "D|" + std::to_string(seq) + "\n";
    Os::AppendWhole(FFile, notes);
}

std::vector<TAuditSpool::TEntry> TAuditSpool::NextLeftover(std::size_t Max) {
    std::vector<TEntry> entries;
    std::vector<std::string> fields;
    while (FPending > 0 && entries.size() < Max && FReadAt < FReadTo) {
        std::string line;
        if (!std::getline(FReader, line)) break;
        FReadAt += line.size() + 1;
        std::uint64_t seq = 0;
        TEntry entry;
        if (!SplitFields(line, fields) || fields.size() < 2 || fields[0] != "R" || !Parse(fields[1], seq) ||
            !FUndone.Contains(seq) || !ParseRow(fields, entry.Row))
            continue;
        entry.Seq = seq;
        if (const auto begun = FBegun.find(seq); begun != FBegun.end()) {
            entry.EqualRowsBefore = begun->second;
            FBegun.erase(begun);
        }
        FUndone.Erase(seq);
        --FPending;
        entries.push_back(std::move(entry));
    }
    if (FReadAt >= FReadTo || !FReader) FPending = 0;  // nothing more to find
    return entries;
}

TAuditSpool::~TAuditSpool() = default;

void TAuditSpool::Write(const std::string& Line, bool Flush) {
    if (const std::error_code error = Os::AppendWhole(FFile, Line)) Fail(File, error);
    if (!Flush) return;
    if (const std::error_code error = Os::FlushToDisk(FFile)) Fail(File, error);
}

std::uint64_t TAuditSpool::Append(const TIssueCardRecord& Row) {
    const std::uint64_t seq = FNextSeq;
    Write("R|" + std::to_string(seq) + "|" + EscapeField(Row.RegisterId) + "|" + EscapeField(Row.CardNo) +
              "|" + EscapeField(Row.RoomNo) + "|" + std::to_string(Row.CardType) + "|" +
              Moment(Row.LastCheckInTime) + "|" + Moment(Row.CheckInTime) + "|" + Moment(Row.CheckOutTime) +
              "|" + (Row.IsCopy ? "1" : "0") + "|" + EscapeField(Row.GuestName) + "|" +
              Moment(Row.OpratingTime) + "\n",
          true);
    ++FNextSeq;
    return seq;
}

void TAuditSpool::Begin(std::uint64_t Seq, std::int64_t Count) {
    Write("B|" + std::to_string(Seq) + "|" + std::to_string(Count) + "\n", true);
}

void TAuditSpool::Done(std::uint64_t Seq) {
    // Not flushed: a lost note leaves the row to the count that Begin recorded.
    Write("D|" + std::to_string(Seq) + "\n", false);
}

void TAuditSpool::Clear() {
    if (const std::error_code error = Os::Truncate(FFile, 0)) Fail(File, error);
}

std::size_t TAuditSpool::CountUndone(const fs::path& File) {
    return Inspect(File).Undone;
}

TAuditSpool::TContents TAuditSpool::Inspect(const fs::path& File) {
    TScan scan;
    std::ifstream in(File, std::ios::binary);
    scan.Read(in, WholeLines(File));
    return {scan.Undone.Size(), scan.Unusable.Size()};
}

fs::path TAuditSpool::SetAsideFile(const fs::path& File) {
    std::filesystem::path name = File.stem();
    name += "-rejected";
    name += File.extension();
    return File.parent_path() / name;
}

std::size_t TAuditSpool::SetAsideLines(const fs::path& File) {
    std::ifstream in(SetAsideFile(File), std::ios::binary);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

void TAuditSpool::TSeqSet::Insert(std::uint64_t Seq) {
    if (Contains(Seq)) return;
    auto next = FRuns.upper_bound(Seq);
    if (next != FRuns.begin()) {
        auto before = std::prev(next);
        if (before->second + 1 == Seq) {
            before->second = Seq;
            if (next != FRuns.end() && next->first == Seq + 1) {
                before->second = next->second;
                FRuns.erase(next);
            }
            return;
        }
    }
    if (next != FRuns.end() && next->first == Seq + 1) {
        const std::uint64_t last = next->second;
        FRuns.erase(next);
        FRuns.emplace(Seq, last);
        return;
    }
    FRuns.emplace(Seq, Seq);
}

void TAuditSpool::TSeqSet::Erase(std::uint64_t Seq) {
    auto next = FRuns.upper_bound(Seq);
    if (next == FRuns.begin()) return;
    auto run = std::prev(next);
    const std::uint64_t first = run->first, last = run->second;
    if (Seq > last) return;
    FRuns.erase(run);
    if (first < Seq) FRuns.emplace(first, Seq - 1);
    if (Seq < last) FRuns.emplace(Seq + 1, last);
}

bool TAuditSpool::TSeqSet::Contains(std::uint64_t Seq) const {
    auto next = FRuns.upper_bound(Seq);
    return next != FRuns.begin() && std::prev(next)->second >= Seq;
}

std::size_t TAuditSpool::TSeqSet::Size() const {
    std::size_t size = 0;
    for (const auto& [first, last] : FRuns) size += static_cast<std::size_t>(last - first + 1);
    return size;
}
