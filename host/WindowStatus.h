#pragma once
// What the main window's status bar says, for every front end (the Qt window, a native one): the
// problems there are now, each on a line of its own and shown as problems until resolved, and below them
// what works (the listening address, the encoder, the store) beside the request served last. A front end
// cuts each text to its width and shows the whole of it in a tooltip. Main thread.

#include <cstddef>
#include <string>
#include <vector>

struct TWindowStatus {
    // The lines to show as problems: at most MaxProblemLines; when there are more, the last of them says
    // how many more there are.
    std::vector<std::string> ProblemLines;
    // Every problem, one per line: the tooltip of the problem lines.
    std::string AllProblems;
    // "监听地址: 0.0.0.0:8886 | 门锁发卡器: … | 记录库: …"; what is not known yet is left out.
    std::string Working;
    // "上次操作: 14:05:01 房间(15)发卡成功，卡号 …"; empty before the first request. A failure is shown as
    // one until the next request succeeds.
    std::string LastOperation;
    bool LastOperationFailed = false;
};

inline constexpr std::size_t MaxProblemLines = 4;

TWindowStatus CurrentWindowStatus();

// The lines of Problems to show, at most Max (at least 1) of them.
std::vector<std::string> ProblemLinesToShow(const std::vector<std::string>& Problems, std::size_t Max);
