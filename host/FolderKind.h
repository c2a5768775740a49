#pragma once
// What the kinds whose device keeps its state in a folder share beyond the device itself: the entry
// procedure, and the row's handler, Serve and Check. A kind's unit describes itself once with a
// TFolderKind constant and passes it here. Main thread.

#include <cstdint>
#include <memory>
#include <type_traits>

#include "base/ThreadRules.h"
#include "host/FolderDevice.h"
#include "host/FrontEnd.h"
#include "host/InterfaceKind.h"
#include "host/MessageHandler.h"
#include "host/ProcessState.h"
#include "host/StatusSink.h"

// TBase is the kind's device contract, TDevice the virtual device over TFolder (see MakeFolderDevice).
template <class TBase, class TDevice, class TFolder>
struct TFolderKind {
    using TBaseDevice = TBase;
    using TFolderDevice = TDevice;
    using TDeviceFolder = TFolder;

    std::int32_t Number;     // the value of InterfaceKind
    TBase*& Slot;            // the process-wide slot its handler and dialogs call
    const char* Section;     // the Option.ini section whose Folder key names the device's folder
    const char* DeviceName;  // the device in its status line
};

// The entry procedure: sets InterfaceKind, registers Device in the kind's slot when not null (and empties
// the slot again when it returns), and runs the front end until it returns.
template <class TKind>
void RunFolderKindInterface(const TKind& Kind, TFrontEnd& Application, typename TKind::TBaseDevice* Device) {
    AssertMainThread();
    InterfaceKind = Kind.Number;
    const TSlotRegistration registration(Kind.Slot, Device);
    Application.Run();
}

// The row's Serve: the device over the configured folder (none when that is not set), the kind's entry
// procedure Entry with it, and the device freed once nothing uses it any more.
template <const auto& Kind, auto Entry>
void ServeFolderKind(TFrontEnd& Application) {
    using TKind = std::remove_cvref_t<decltype(Kind)>;
    ServeFolderDevice<typename TKind::TFolderDevice, typename TKind::TDeviceFolder>(Application, Kind.Section,
                                                                                    Kind.DeviceName, Entry);
}

// The row's Check: the device's status line, as Serve would find it.
template <const auto& Kind>
void CheckFolderKind() {
    using TKind = std::remove_cvref_t<decltype(Kind)>;
    MakeFolderDevice<typename TKind::TFolderDevice, typename TKind::TDeviceFolder>(Kind.Section,
                                                                                   Kind.DeviceName);
}

// The row's ShowOptions.
template <const auto& Kind>
void ShowFolderKindOptions() {
    if (Kind.Slot != nullptr) Kind.Slot->ShowOptions();
}

// The row's Test for a kind whose test is a dialog of its own.
template <const auto& Kind>
TKindTest OpenFolderKindTest() {
    return {Kind.Slot != nullptr ? TKindTest::OpenDialog : TKindTest::Nothing, {}};
}

// The row's EmptySlot.
template <const auto& Kind>
void EmptyFolderKindSlot() {
    Kind.Slot = nullptr;
}

// The row's CreateHandler for a handler class constructed with the memo.
template <class THandler>
std::unique_ptr<TMessageHandler> CreateKindHandler(TStatusSink* Memo) {
    return std::make_unique<THandler>(Memo);
}
