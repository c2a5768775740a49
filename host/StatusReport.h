#pragma once
// What start-up found, one line per part (home folder, listener, device, database, settings), for the
// headless status lines and `keybridge --check`. Main thread only.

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
void ClearStatusReport();

// Prints the lines to standard output, control bytes escaped as the log escapes them; a problem also goes
// to standard error as a warning and to the log. True when none is a problem.
bool PrintStatusReport();
