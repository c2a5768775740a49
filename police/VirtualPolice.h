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
// Thread-safe: each call holds the device's own mutex and the folder's file lock, so threads and other
// processes may use the device and its folder at once.

#include <filesystem>
#include <functional>
#include <mutex>

#include "host/BasePoliceUnit.h"
#include "police/PoliceFolder.h"

class TVirtualPolice : public TBasePolice {
public:
    explicit TVirtualPolice(std::filesystem::path Folder);

    void ShowOptions() override;
    std::optional<TGuest> ReadGuest() override;

private:
    std::mutex FMutex;  // one call at a time
    const TPoliceFolder FFolder;
};

// Set by the desktop build to open the police option dialog; ShowOptions does nothing while it is empty.
extern std::function<void()> ShowPoliceOptionDialog;
