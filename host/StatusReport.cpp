#include "host/StatusReport.h"

#include <algorithm>
#include <iostream>

#include "host/Globals.h"
#include "host/LogFileUnit.h"

namespace {
std::vector<TStatusLine> Lines;
}  // namespace

void ReportStatus(TStatusPart Part, std::string Text, bool Problem) {
    const auto after = std::upper_bound(Lines.begin(), Lines.end(), Part,
                                        [](TStatusPart P, const TStatusLine& Line) { return P < Line.Part; });
    Lines.insert(after, {Part, std::move(Text), Problem});
}

const std::vector<TStatusLine>& StatusReport() {
    return Lines;
}

void ClearStatusReport() {
    Lines.clear();
}

bool PrintStatusReport() {
    bool fine = true;
    for (const TStatusLine& line : Lines) {
        const std::string shown = TLogFile::Defanged(line.Text);  // may carry a database's or device's text
        std::cout << shown << std::endl;
        if (!line.Problem) continue;
        fine = false;
        std::cerr << "keybridge: 警告: " << shown << std::endl;
        WriteLog("警告: " + line.Text);
    }
    return fine;
}
