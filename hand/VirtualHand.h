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
// Thread-safe: each call runs on the device's own thread (TDeviceGate) and holds the folder's file lock,
// so threads and other processes may use the device and its folder at once. A call that takes longer than
// the device's limit (the folder locked by another process) fails the way a broken device fails: the tag
// operations return false with no number, Open, Beep and Close raise EDeviceUnavailable.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "hand/HandFolder.h"
#include "host/BaseHandUnit.h"
#include "host/DeviceFolderFormLogic.h"
#include "host/DeviceGate.h"

class TVirtualHand : public TBaseHand {
public:
    // Limit: how long a call may take, and a caller wait for its turn.
    explicit TVirtualHand(std::filesystem::path Folder,
                          std::chrono::milliseconds Limit = std::chrono::seconds(20));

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

    const std::shared_ptr<const THandFolder> FFolder;  // shared with calls that outlive their caller
    TDeviceGate FGate;
};

// The dialog that ShowOptions opens: the device's folder.
inline constexpr TDeviceFolderDialog HandFolderDialog{.Caption = "手牌接口配置", .Section = "HandOption"};

// Set by the desktop build to open the hand-tag option dialog; ShowOptions does nothing while it is empty.
extern std::function<void()> ShowHandOptionDialog;
