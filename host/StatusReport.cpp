#include "host/StatusReport.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "base/Os.h"
#include "base/ThreadRules.h"
#include "host/LogFileUnit.h"
#include "host/WriteLog.h"

namespace {
std::vector<TStatusLine> Lines;
std::vector<const TStatusProbe*> Probes;  // in the order they began

TMutex LiveMutex;
std::map<std::string, std::string> LiveProblems GUARDED_BY(LiveMutex);
std::optional<TLastOperation> LastOperationNoted GUARDED_BY(LiveMutex);
}  // namespace

void ReportStatus(TStatusPart Part, std::string Text, bool Problem) {
    AssertMainThread();
    // Finds the first line of a later part, so lines of one part keep the order in which they were
    // reported. With Home, Device, Device, Database present, a new Device line goes in at index 3.
    const auto after = std::upper_bound(Lines.begin(), Lines.end(), Part,
                                        [](TStatusPart P, const TStatusLine& Line) { return P < Line.Part; });
    Lines.insert(after, {Part, std::move(Text), Problem});
}

const std::vector<TStatusLine>& StatusReport() {
    AssertMainThread();
    return Lines;
}

void ClearStatusReport() {
    AssertMainThread();
    Lines.clear();
    const TLock lock(LiveMutex);
    LiveProblems.clear();
    LastOperationNoted.reset();
}

bool PrintStatusReport() {
    AssertMainThread();
    bool fine = true;
    for (const TStatusLine& line : Lines) {
        const std::string shown = TLogFile::Defanged(line.Text);  // may carry a database's or device's text
        std::cout << shown << std::endl;
        if (!line.Problem) continue;
        fine = false;
        std::cerr << "keybridge: 警告: " << shown << std::endl;
        // The log escapes control bytes itself, so it gets the raw text.
        WriteLog("警告: " + line.Text);
    }
    return fine;
}

void ReportOpenFileLimit(std::size_t MaxConnections) {
    // The log, the database, the lock, the encoder's files, the listeners themselves, a window's.
    constexpr std::size_t OwnFiles = 64;
    const std::optional<Os::TOpenFileLimit> limit = Os::OpenFileLimit();
    if (!limit || MaxConnections + OwnFiles <= limit->Soft) return;
    ReportStatus(TStatusPart::Listener,
                 "[SysOption] MaxConnections=" + std::to_string(MaxConnections) + " 超出打开文件数上限 " +
                     std::to_string(limit->Soft) + "：每个连接占一个文件，程序本身另需约 " +
                     std::to_string(OwnFiles) + " 个，上限不够时新连接会被系统拒绝；请把上限调到至少 " +
                     std::to_string(MaxConnections + OwnFiles) +
                     "（服务的 LimitNOFILE，终端的 ulimit -n）或减小 MaxConnections",
                 true);
}

TStatusProbe::TStatusProbe(TStatusPart Part, std::string Prefix, TProbe Probe, TDescribe Describe)
    : Part(Part), Prefix(std::move(Prefix)), Probe(std::move(Probe)), Describe(std::move(Describe)) {
    AssertMainThread();
    Probes.push_back(this);
}

TStatusProbe::~TStatusProbe() {
    AssertMainThread();
    std::erase(Probes, this);
}

void SetLiveProblem(const std::string& Key, const std::string& Text) {
    const TLock lock(LiveMutex);
    if (Text.empty())
        LiveProblems.erase(Key);
    else
        LiveProblems[Key] = Text;
}

std::vector<TStatusLine> CurrentStatusLines() {
    AssertMainThread();
    // Each probe is asked once: what it says now, if anything.
    std::vector<std::optional<TStatusLine>> said;
    for (const TStatusProbe* probe : Probes) {
        if (std::optional<std::string> problem = probe->Probe()) {
            said.push_back(TStatusLine{probe->Part, std::move(*problem), true});
        } else if (std::string text = probe->Describe ? probe->Describe() : std::string(); !text.empty()) {
            said.push_back(TStatusLine{probe->Part, std::move(text), false});
        } else {
            said.emplace_back();
        }
    }
    std::vector<TStatusLine> lines;
    for (const TStatusLine& line : Lines) {
        // A line a probe stands for gives way to what the probe says; a problem of it that the probe no
        // longer sees is resolved.
        bool keep = true;
        for (std::size_t i = 0; i < Probes.size(); ++i) {
            if (Probes[i]->Part == line.Part && line.Text.starts_with(Probes[i]->Prefix))
                keep = keep && !said[i] && !line.Problem;
        }
        if (keep) lines.push_back(line);
    }
    for (std::optional<TStatusLine>& line : said)
        if (line) lines.push_back(std::move(*line));
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TStatusLine& A, const TStatusLine& B) { return A.Part < B.Part; });
    return lines;
}

std::vector<std::string> CurrentProblems() {
    AssertMainThread();
    std::vector<std::string> problems;
    for (TStatusLine& line : CurrentStatusLines())
        if (line.Problem) problems.push_back(std::move(line.Text));
    const TLock lock(LiveMutex);
    for (const auto& [key, text] : LiveProblems) problems.push_back(text);
    return problems;
}

void NoteLastOperation(std::string Text, bool Succeeded) {
    TLastOperation operation{Now(), std::move(Text), Succeeded};
    const TLock lock(LiveMutex);
    LastOperationNoted = std::move(operation);
}

std::optional<TLastOperation> LastOperation() {
    const TLock lock(LiveMutex);
    return LastOperationNoted;
}
