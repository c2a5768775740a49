#pragma once
// What the kinds whose device keeps its state in a folder (the virtual devices) share: the folder that
// Option.ini names, and the device made over it with its status line. Main thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/ThreadRules.h"
#include "host/FrontEnd.h"
#include "host/RequestContext.h"
#include "host/StatusReport.h"

// [Section] Folder of the Option.ini in SysOption as it is written there; empty when the key is missing.
std::string DeviceFolderSetting(const std::string& Section);
void SetDeviceFolderSetting(const std::string& Section, const std::string& Folder);

// The folder that DeviceFolderSetting names; a relative folder is taken from the home folder. Empty when
// the key is missing or empty.
std::filesystem::path ConfiguredDeviceFolder(const std::string& Section);

// How long a call of such a device may take: [DoorlockOption] DeviceTimeoutSeconds, the limit of every
// device of the program.
std::chrono::milliseconds FolderDeviceLimit();

// The device over the folder that [Section] Folder names, and its status line ("Name: 文件夹 …，可用", or
// why not). Null, after a status line that says so, when no folder is set. TFolder reads the folder's state
// (TStateFolder of base/StateFolder.h).
template <class TDevice, class TFolder>
std::unique_ptr<TDevice> MakeFolderDevice(const std::string& Section, const std::string& Name) {
    const std::filesystem::path folder = ConfiguredDeviceFolder(Section);
    if (folder.empty()) {
        ReportStatus(TStatusPart::Device, Name + ": 没有设置（[" + Section + "] Folder）", true);
        return nullptr;
    }
    std::string problem;
    try {
        TFolder(folder).Read();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    ReportStatus(
        TStatusPart::Device,
        Name + ": 文件夹 " + folder.string() + (problem.empty() ? "，可用" : "，无法使用: " + problem),
        !problem.empty());
    return std::make_unique<TDevice>(folder, FolderDeviceLimit());
}

// A kind's Serve over such a device: the device (or none), the entry procedure with it, and the device
// freed only once nothing uses it any more.
template <class TDevice, class TFolder, class TBase>
void ServeFolderDevice(TFrontEnd& Application, const std::string& Section, const std::string& Name,
                       void (*Entry)(TFrontEnd&, TBase*)) {
    AssertMainThread();
    const std::unique_ptr<TDevice> device = MakeFolderDevice<TDevice, TFolder>(Section, Name);
    Entry(Application, device.get());
    EndIfWorkRemains();
}
