#pragma once
// The virtual hand-tag device. The tag on the device lives in a state folder (hand/HandFolder.h) that the
// virtual-device tool, tests and operators change while the device runs; every call but ShowOptions is
// noted in the folder's journal.
//
// IssueHand marks the tag issued, EraseHand marks it not issued, ReadHand succeeds on an issued tag only.
// Each returns the tag's number whatever its result, and fails with an empty number when no tag lies on
// the device. With the folder's fault "fail" the three fail and change nothing (the number still comes
// back); with "error" every call but ShowOptions raises std::runtime_error, as does a folder that cannot
// be read or written. Open, Beep and Close change nothing.
//
// Thread-safe: each call holds the device's own mutex and the folder's file lock, so threads and other
// processes may use the device and its folder at once.

#include <filesystem>
#include <functional>
#include <mutex>

#include "hand/HandFolder.h"
#include "host/BaseHandUnit.h"

class TVirtualHand : public TBaseHand {
public:
    explicit TVirtualHand(std::filesystem::path Folder);

    void ShowOptions() override;
    void Open() override;
    void Beep() override;
    void Close() override;
    bool IssueHand(std::string& HandNo) override;
    bool ReadHand(std::string& HandNo) override;
    bool EraseHand(std::string& HandNo) override;

private:
    void Signal(const char* Operation);
    bool TagOperation(const char* Operation, std::string& HandNo, bool (*Change)(THandState&));

    std::mutex FMutex;  // one call at a time
    const THandFolder FFolder;
};

// Set by the desktop build to open the hand-tag option dialog; ShowOptions does nothing while it is empty.
extern std::function<void()> ShowHandOptionDialog;
