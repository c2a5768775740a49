#pragma once
// What start-up found, one line per part (home folder, listener, device, database, settings), for the
// headless status lines, `keybridge --check` and the window's status bar. Main thread only, but for
// SetLiveProblem.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The parts, in the order the lines are printed.
enum class TStatusPart { Home, Listener, Device, Database, Settings };

struct TStatusLine {
    TStatusPart Part;
    std::string Text;
    bool Problem = false;
};

void ReportStatus(TStatusPart Part, std::string Text, bool Problem = false);
// The lines reported so far, by part.
const std::vector<TStatusLine>& StatusReport();
// Forgets the lines and the live problems (not the probes, which their owners end).
void ClearStatusReport();

// Prints the lines to standard output, control bytes escaped as the log escapes them; a problem also goes
// to standard error as a warning and to the log. True when none is a problem.
bool PrintStatusReport();

// A listener problem line when MaxConnections connections and the files the program keeps open beside
// them do not fit the process's open-file limit (a connection beyond it is refused by the system).
void ReportOpenFileLimit(std::size_t MaxConnections);

// Problems as they are while the program runs, for a window that keeps showing what is wrong.

// While it lives, Probe is asked each time the problems are read, and returns its problem's line while
// the problem lasts and nothing once it is resolved. It stands for the report's lines of Part that begin
// with Prefix (the same problem as start-up found it), which are left out of the problems meanwhile.
// Create, ask and destroy on the main thread; Probe must be quick.
class TStatusProbe {
public:
    using TProbe = std::function<std::optional<std::string>()>;
    TStatusProbe(TStatusPart Part, std::string Prefix, TProbe Probe);
    ~TStatusProbe();
    TStatusProbe(const TStatusProbe&) = delete;
    TStatusProbe& operator=(const TStatusProbe&) = delete;

    const TStatusPart Part;
    const std::string Prefix;
    const TProbe Probe;
};

// Sets the problem named Key to Text, or resolves it when Text is empty: for problems that come and go on
// any thread, such as a log that cannot be written. Any thread.
void SetLiveProblem(const std::string& Key, const std::string& Text);

// The problems now: by part, the report's problem lines and the probes' lines, then the live problems.
// Main thread.
std::vector<std::string> CurrentProblems();
