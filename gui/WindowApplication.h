#pragma once
// The program's windowing application. Qt ends a program that finds no display with an abort and an
// English text; this ends it with exit code 2 and says so in Chinese, with what Qt said after it. Main
// thread, before the program has started anything that would need to be ended in order.

#include <QApplication>
#include <memory>
#include <string>

// Makes the application. Without a display that Qt can use, says on standard error "Program: 没有可用的显示，
// 无法打开窗口（Qt: …）。" and then Hint (what to do instead), and ends the process with exit code 2. Qt's
// messages of the start otherwise go where they would have gone.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, const std::string& Program,
                                              const std::string& Hint);
