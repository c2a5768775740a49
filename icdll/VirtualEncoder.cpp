// The ICDLL library as a virtual encoder: each port's card lives in the lock-system folder
// (icdll/EncoderFolder.h), so tools, tests and people can put cards on it and inject faults.
// Thread-safe: the open port is guarded by a mutex, the card slots by file locks.

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/Os.h"
#include "base/PathText.h"
#include "base/ThreadRules.h"
#include "icdll/CardData.h"
#include "icdll/EncoderFolder.h"
#include "icdll/ICDLL.h"

namespace {

// Our own code for card data that no encoder can write.
constexpr std::uint8_t WriteError = 8;

struct TOpenPort {
    std::filesystem::path Folder;
    int Port = 0;
};

TMutex OpenMutex;
std::optional<TOpenPort> Opened GUARDED_BY(OpenMutex);

std::optional<TOpenPort> OpenedPort() {
    const TLock lock(OpenMutex);
    return Opened;
}

enum TOperation { Issue, Read, Cancel };

// The encoder's answer by the kind of card on it (rows in TCardKind order) and operation.
constexpr std::array<std::array<std::uint8_t, 3>, 7> Results = {{
    {ICDLL_NO_CARD, ICDLL_NO_CARD, ICDLL_NO_CARD},                       // none
    {ICDLL_OK, ICDLL_BLANK_CARD, ICDLL_OK},                              // blank
    {ICDLL_OK, ICDLL_OK, ICDLL_OK},                                      // guest
    {ICDLL_OTHER_HOTEL, ICDLL_OTHER_HOTEL, ICDLL_OTHER_HOTEL},           // foreign
    {ICDLL_INVALID_CARD, ICDLL_INVALID_CARD, ICDLL_INVALID_CARD},        // invalid
    {ICDLL_WRONG_PASSWORD, ICDLL_WRONG_PASSWORD, ICDLL_WRONG_PASSWORD},  // password
    {ICDLL_NOT_BLANK, ICDLL_NOT_GUEST_CARD, ICDLL_NOT_BLANK},            // staff
}};

// Runs one card operation on the open port. A closed port or a serial fault gives the serial error; the
// folder's delay keeps the encoder busy; the dispenser fills an empty slot; an injected code replaces the
// card's own answer. Change alters the card when its answer is 0 and may refuse with a code of its own.
// Seen receives the card as the encoder found it. Folder failures count as serial errors: the encoder
// cannot be reached.
template <typename TChange>
std::uint8_t CardOperation(TOperation Operation, TChange Change, TCardSlot* Seen = nullptr) {
    const std::optional<TOpenPort> port = OpenedPort();
    if (!port) return ICDLL_SERIAL_ERROR;
    try {
        const TEncoderFolder folder(port->Folder);
        const TEncoderSettings settings = folder.ReadSettings();
        std::uint8_t code = ICDLL_SERIAL_ERROR;
        folder.UpdateSlot(port->Port, [&](TCardSlot& slot) {
            if (slot.Fault.Kind == TEncoderFault::Serial) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(settings.DelayMs, 0)));
            if (slot.Card == TCardKind::None && settings.Dispenser) slot.Put(TCardKind::Blank);
            if (Seen != nullptr) *Seen = slot;
            if (slot.Fault.Kind == TEncoderFault::Code) {
                code = static_cast<std::uint8_t>(slot.Fault.Result);
            } else {
                code = Results[static_cast<std::size_t>(slot.Card)][Operation];
                if (code == ICDLL_OK) code = Change(slot);
            }
        });
        return code;
    } catch (...) {  // the C boundary: nothing may leave the library
        return ICDLL_SERIAL_ERROR;
    }
}

std::uint8_t Unchanged(TCardSlot&) {
    return ICDLL_OK;
}

}  // namespace

extern "C" {

ICDLL_API std::uint8_t ICDLL_CALL OpenPort(std::int32_t port, std::uint8_t* path) {
    ClosePort();
    if (path == nullptr) return ICDLL_OPEN_BAD_PATH;
    // In the system's code page, as a vendor's library takes it (Windows' ANSI code page).
    std::string text = Os::SystemCodePageToUtf8(GetBufferText(path));
    std::replace(text.begin(), text.end(), '\\', '/');  // the vendor software's folders are Windows paths
    try {
        const std::filesystem::path folderName = PathFromUtf8(text);
        if (!TEncoderFolder::IsLockSystemFolder(folderName)) return ICDLL_OPEN_BAD_PATH;
        const TEncoderFolder folder(std::filesystem::absolute(folderName));
        if (folder.ReadSlot(port).Fault.Kind == TEncoderFault::Serial) return ICDLL_SERIAL_ERROR;
        const TLock lock(OpenMutex);
        Opened = TOpenPort{folder.Folder, port};
        return ICDLL_OK;
    } catch (...) {  // no such port, or the folder cannot be read
        return ICDLL_SERIAL_ERROR;
    }
}

ICDLL_API void ICDLL_CALL ClosePort(void) {
    const TLock lock(OpenMutex);
    Opened.reset();
}

ICDLL_API std::uint8_t ICDLL_CALL IssueCard(std::uint8_t* cardData, std::int32_t mode) {
    (void)mode;
    if (cardData == nullptr) return WriteError;
    const std::string data = GetBufferText(cardData);
    return CardOperation(Issue, [&](TCardSlot& slot) -> std::uint8_t {
        if (!IsWritableCardData(data)) return WriteError;
        slot.Card = TCardKind::Guest;  // the same card, so its serial stays
        slot.Data = data;
        return ICDLL_OK;
    });
}

ICDLL_API std::uint8_t ICDLL_CALL ReadCard(std::uint8_t* buffer, std::int32_t capacity,
                                           std::int32_t* number) {
    TCardSlot seen;
    const std::uint8_t code = CardOperation(Read, Unchanged, &seen);
    if (code == ICDLL_SERIAL_ERROR) return code;
    const auto room = static_cast<std::size_t>(std::clamp<std::int32_t>(capacity, 0, ICDLL_BUFFER_SIZE - 1));
    if (buffer != nullptr) PutBufferText(buffer, std::string_view(seen.Data).substr(0, room));
    if (number != nullptr) *number = seen.Serial;
    return code;
}

ICDLL_API std::uint8_t ICDLL_CALL CancelCard(void) {
    return CardOperation(Cancel, [](TCardSlot& slot) -> std::uint8_t {
        slot.Card = TCardKind::Blank;
        slot.Data.clear();
        return ICDLL_OK;
    });
}

}  // extern "C"

// Outside the block: on Windows it is a C++ overload beside the C library's own _beep (icdll/ICDLL.h).
ICDLL_BEEP_API void ICDLL_CALL _beep(void) {
    const std::optional<TOpenPort> port = OpenedPort();
    if (!port) return;
    try {
        TEncoderFolder(port->Folder).UpdateSlot(port->Port, [](TCardSlot& slot) {
            if (slot.Fault.Kind != TEncoderFault::Serial) ++slot.Beeps;
        });
    } catch (...) {  // the C boundary: a beep that cannot be recorded is lost
    }
}
