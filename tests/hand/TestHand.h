#pragma once
// A scripted hand-tag device: every tag operation returns Number and Result (or throws), and every call
// is noted. Once a server runs, the script changes through Script().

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

    // Changes the script while a server may be calling the device: Step runs under the lock that every
    // call reads the script under (the socket between a request and its answer orders nothing that
    // ThreadSanitizer can see).
    template <class TStep>
    void Script(TStep Step) {
        std::lock_guard lock(FMutex);
        Step();
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(FMutex);
        return FCalls;
    }

private:
    mutable std::mutex FMutex;
    void Note(const char* Operation) {
        std::lock_guard lock(FMutex);
        NoteLocked(Operation);
    }
    void NoteLocked(const char* Operation) {
        FCalls.push_back(Operation);
        if (Throw) throw std::runtime_error("手牌机没有响应");
    }
    bool Answer(const char* Operation, std::string& HandNo) {
        std::lock_guard lock(FMutex);
        NoteLocked(Operation);
        HandNo = Number;
        return Result;
    }

    std::vector<std::string> FCalls;
};
