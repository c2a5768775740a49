#pragma once
// A scripted hand-tag device: every tag operation returns Number and Result (or throws), and every call
// is noted.

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/BaseHandUnit.h"

class TTestHand : public TBaseHand {
public:
    bool Result = true;
    std::string Number = "H-0815";  // returned by every tag operation, success or not
    bool Throw = false;

    void ShowOptions() override { Note("ShowOptions"); }
    void Open() override { Note("Open"); }
    void Beep() override { Note("Beep"); }
    void Close() override { Note("Close"); }
    bool IssueHand(std::string& HandNo) override { return Answer("IssueHand", HandNo); }
    bool ReadHand(std::string& HandNo) override { return Answer("ReadHand", HandNo); }
    bool EraseHand(std::string& HandNo) override { return Answer("EraseHand", HandNo); }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(FMutex);
        return FCalls;
    }

private:
    mutable std::mutex FMutex;
    void Note(const char* Operation) {
        std::lock_guard lock(FMutex);
        FCalls.push_back(Operation);
        if (Throw) throw std::runtime_error("手牌机没有响应");
    }
    bool Answer(const char* Operation, std::string& HandNo) {
        Note(Operation);
        HandNo = Number;
        return Result;
    }

    std::vector<std::string> FCalls;
};
