#pragma once
// A lock-system folder of the virtual encoder in a fresh temporary folder, removed with everything in it.

#include <string>

#include "icdll/EncoderFolder.h"
#include "tests/base/TempDir.h"

class TTempLockSystem {
public:
    TTempLockSystem() : Root(FDir.Path()) { TEncoderFolder::Init(Root); }

    TEncoderFolder Folder() const { return TEncoderFolder(Root); }
    TCardSlot Slot(int Port = 0) const { return Folder().ReadSlot(Port); }
    // Puts a new card (with a fresh serial) on the port.
    void Put(TCardKind Kind, const std::string& Data = {}, int Port = 0) const {
        Folder().UpdateSlot(Port, [&](TCardSlot& slot) { slot.Put(Kind, Data); });
    }

private:
    TTempDir FDir;  // first, so that Root can be taken from it

public:
    const std::filesystem::path Root;
};
