#pragma once
// The virtual identity-document reader. The current guest record lives in a state folder
// (police/PoliceFolder.h) that the virtual-device tool, tests and operators change while the device runs;
// every ReadGuest is noted in the folder's journal with the record it returned (twelve empty values when
// none).
//
// ReadGuest returns a copy of the current record, or nothing when there is none. With the folder's fault
// "fail" it returns nothing; with "error" it raises std::runtime_error, as does a folder that cannot be
// read or written.
//
// Thread-safe: each call runs on the device's own thread (TDeviceGate) and holds the folder's file lock,
// so threads and other processes may use the device and its folder at once. A ReadGuest that takes longer
// than the device's limit (the folder locked by another process) returns nothing, as a reader without a
// record does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "host/BasePoliceUnit.h"
#include "host/DeviceFolderFormLogic.h"
#include "host/DeviceGate.h"
#include "police/PoliceFolder.h"

class TVirtualPolice : public TBasePolice {
public:
    // Limit: how long a call may take, and a caller wait for its turn.
    explicit TVirtualPolice(std::filesystem::path Folder,
                            std::chrono::milliseconds Limit = std::chrono::seconds(20));

    void ShowOptions() override;
    std::optional<TGuest> ReadGuest() override;

private:
    const std::shared_ptr<const TPoliceFolder> FFolder;  // shared with calls that outlive their caller
    TDeviceGate FGate;
};

// The dialog that ShowOptions opens: the device's folder.
inline constexpr TDeviceFolderDialog PoliceFolderDialog{.Caption = "公安接口配置", .Section = "PoliceOption"};

// Set by the desktop build to open the police option dialog; ShowOptions does nothing while it is empty.
extern std::function<void()> ShowPoliceOptionDialog;
