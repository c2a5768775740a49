#pragma once
// What start-up found, one line per part (home folder, listener, a kind's links beside it, device, database,
// settings), for the
// headless status lines, `keybridge --check` and the window's status bar. Main thread only, but for
// SetLiveProblem and NoteLastOperation.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/DateTime.h"

// The parts, in the order the lines are printed. Link: a connection a kind keeps beside its listener.
enum class TStatusPart { Home, Listener, Link, Device, Database, Settings };

struct TStatusLine {
    TStatusPart Part;
    std::string Text;
    bool Problem = false;
};

void ReportStatus(TStatusPart Part, std::string Text, bool Problem = false);
// The lines reported so far, by part.
const std::vector<TStatusLine>& StatusReport();
// Forgets the lines, the live problems and the last operation (not the probes, which their owners end).
void ClearStatusReport();

// Prints the lines to standard output, control bytes escaped as the log escapes them; a problem also goes
// to standard error as a warning and to the log. True when none is a problem.
bool PrintStatusReport();

// A listener problem line when MaxConnections connections and the files the program keeps open beside
// them do not fit the process's open-file limit (a connection beyond it is refused by the system).
void ReportOpenFileLimit(std::size_t MaxConnections);

// The status as it is while the program runs, for a window that keeps showing what is wrong and what
// works.

// While it lives, Probe is asked each time the status is read, and returns its problem's line while the
// problem lasts and nothing once it is resolved; Describe, when given, says what works meanwhile (empty:
// nothing to say). It stands for the report's lines of Part that begin with Prefix (the same thing as
// start-up found it), which are left out meanwhile. Create, ask and destroy on the main thread; Probe and
// Describe must be quick.
class TStatusProbe {
public:
    using TProbe = std::function<std::optional<std::string>()>;
    using TDescribe = std::function<std::string()>;
    TStatusProbe(TStatusPart Part, std::string Prefix, TProbe Probe, TDescribe Describe = {});
    ~TStatusProbe();
    TStatusProbe(const TStatusProbe&) = delete;
    TStatusProbe& operator=(const TStatusProbe&) = delete;

    const TStatusPart Part;
    const std::string Prefix;
    const TProbe Probe;
    const TDescribe Describe;
};

// Sets the problem named Key to Text, or resolves it when Text is empty: for problems that come and go on
// any thread, such as a log that cannot be written. Any thread.
void SetLiveProblem(const std::string& Key, const std::string& Text);

// The lines now, by part: the report's lines, with the probes' lines in place of those they stand for.
// Main thread.
std::vector<TStatusLine> CurrentStatusLines();
// The problems now: those of CurrentStatusLines, then the live problems. Main thread.
std::vector<std::string> CurrentProblems();

// The request served last, for the window: what it was and how it ended ("房间(15)发卡成功，卡号 …"),
// and when. Any thread.
struct TLastOperation {
    TDateTime Time = 0;
    std::string Text;
    bool Succeeded = false;
};
void NoteLastOperation(std::string Text, bool Succeeded);
std::optional<TLastOperation> LastOperation();
