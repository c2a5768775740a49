#include "host/WindowStatus.h"

#include "base/DateTime.h"
#include "base/ThreadRules.h"
#include "host/StatusReport.h"

namespace {
// Between the parts of the line of what works.
const std::string PartSeparator = " | ";
}  // namespace

std::vector<std::string> ProblemLinesToShow(const std::vector<std::string>& Problems, std::size_t Max) {
    if (Max == 0) Max = 1;
    if (Problems.size() <= Max) return Problems;
    std::vector<std::string> lines(Problems.begin(), Problems.begin() + static_cast<std::ptrdiff_t>(Max - 1));
    lines.push_back("另有 " + std::to_string(Problems.size() - lines.size()) + " 个问题（全文见提示）");
    return lines;
}

TWindowStatus CurrentWindowStatus() {
    AssertMainThread();
    TWindowStatus status;
    const std::vector<std::string> problems = CurrentProblems();
    status.ProblemLines = ProblemLinesToShow(problems, MaxProblemLines);
    for (const std::string& problem : problems)
        status.AllProblems += (status.AllProblems.empty() ? "" : "\n") + problem;

    std::vector<std::string> parts;
    for (const TStatusLine& line : CurrentStatusLines()) {
        const bool shown = line.Part == TStatusPart::Listener || line.Part == TStatusPart::Link ||
                           line.Part == TStatusPart::Device || line.Part == TStatusPart::Database;
        if (shown && !line.Problem) parts.push_back(line.Text);
    }
    for (const std::string& part : parts)
        status.Working += (status.Working.empty() ? "" : PartSeparator) + part;
    if (const std::optional<TLastOperation> last = LastOperation()) {
        status.LastOperation = "上次操作: " + FormatDateTime("hh:nn:ss", last->Time) + " " + last->Text;
        status.LastOperationFailed = !last->Succeeded;
    }
    return status;
}
