#pragma once
// The hand-tag device contract. The three tag operations work on the tag presently on the device and
// return its number in HandNo, which may be set even when they fail. A device serialises its own calls:
// any thread may call it without a lock of its own.

#include <string>

class TBaseHand {
public:
    virtual ~TBaseHand() = default;

    virtual void ShowOptions() = 0;
    virtual void Open() = 0;
    virtual void Beep() = 0;
    virtual void Close() = 0;
    virtual bool IssueHand(std::string& HandNo) = 0;
    virtual bool ReadHand(std::string& HandNo) = 0;
    virtual bool EraseHand(std::string& HandNo) = 0;
};
