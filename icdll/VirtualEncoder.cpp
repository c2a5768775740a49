// The ICDLL library as a virtual encoder: each port's card lives in the lock-system folder
// (icdll/EncoderFolder.h), so tools, tests and people can put cards on it and inject faults; every call on
// the folder is noted in its journal. Thread-safe: the open port is guarded by a mutex, the card slots by
// file locks.

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
std::string OpenProblem GUARDED_BY(OpenMutex);  // why the last OpenPort failed

std::optional<TOpenPort> OpenedPort() {
    const TLock lock(OpenMutex);
    return Opened;
}

// A journal line in Folder; one that cannot be written is lost (the call's answer does not depend on it).
void Journal(const std::filesystem::path& Folder, const std::vector<std::string>& Fields) {
    try {
        TEncoderFolder(Folder).Journal(Fields);
    } catch (...) {  // the C boundary
    }
}

// The open port's folder and number, then Fields, for a card operation's journal line.
std::vector<std::string> OnPort(const TOpenPort& Port, std::vector<std::string> Fields) {
    Fields.insert(Fields.begin() + 1, std::to_string(Port.Port));
    return Fields;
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
// The call is journaled once it is done (Note gives the line's fields for its code), before the hold.
template <typename TChange, typename TNote>
std::uint8_t CardOperation(TOperation Operation, TChange Change, TNote Note, TCardSlot* Seen = nullptr) {
    const std::optional<TOpenPort> port = OpenedPort();
    if (!port) return ICDLL_SERIAL_ERROR;
    std::uint8_t code = ICDLL_SERIAL_ERROR;
    int hold = 0;
    try {
        const TEncoderFolder folder(port->Folder);
        const TEncoderSettings settings = folder.ReadSettings();
        hold = std::max(settings.HoldMs, 0);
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
    } catch (...) {  // the C boundary: nothing may leave the library
        code = ICDLL_SERIAL_ERROR;
    }
    Journal(port->Folder, OnPort(*port, Note(code)));
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    return code;
}

std::uint8_t Unchanged(TCardSlot&) {
    return ICDLL_OK;
}

}  // namespace

extern "C" {

ICDLL_API std::uint8_t ICDLL_CALL OpenPort(std::int32_t port, std::uint8_t* path) {
    ClosePort();
    std::string problem;
    std::optional<TOpenPort> opened;
    // In the system's code page, as a vendor's library takes it (Windows' ANSI code page); as said and
    // journaled, in UTF-8.
    const std::string given = path != nullptr ? Os::SystemCodePageToUtf8(GetBufferText(path)) : std::string();
    std::string text = given;
    std::replace(text.begin(), text.end(), '\\', '/');  // the vendor software's folders are Windows paths
    std::uint8_t code = ICDLL_OPEN_BAD_PATH;
    try {
        if (path == nullptr) {
            problem = "没有给出锁系统的路径";
        } else if (!TEncoderFolder::IsLockSystemFolder(PathFromUtf8(text))) {
            problem = "“" + given + "”不是锁系统的文件夹（其中没有 " + TEncoderFolder::SettingsFileName +
                      "，virtual-encoder init 可以建立）";
        } else {
            const TEncoderFolder folder(std::filesystem::absolute(PathFromUtf8(text)));
            const int ports = folder.ReadSettings().Ports;
            code = ICDLL_SERIAL_ERROR;
            if (port < 0 || port >= ports)
                problem = "发卡器没有端口 " + std::to_string(port) + "（它有端口 0 到 " +
                          std::to_string(ports - 1) + "，即 COM1 到 COM" + std::to_string(ports) + "）";
            else if (folder.ReadSlot(port).Fault.Kind == TEncoderFault::Serial)
                problem = "端口 " + std::to_string(port) + " 有串口故障（virtual-encoder fault）";
            if (problem.empty()) {
                opened = TOpenPort{folder.Folder, port};
                code = ICDLL_OK;
            }
        }
    } catch (const std::exception& e) {  // the folder cannot be read
        code = ICDLL_SERIAL_ERROR;
        problem = e.what();
    } catch (...) {
        code = ICDLL_SERIAL_ERROR;
        problem = "锁系统的文件夹无法读取";
    }
    {
        const TLock lock(OpenMutex);
        Opened = opened;
        OpenProblem = problem;
    }
    if (path != nullptr && TEncoderFolder::IsLockSystemFolder(PathFromUtf8(text))) {
        std::vector<std::string> fields = {"OpenPort", std::to_string(port), given, std::to_string(code)};
        if (!problem.empty()) fields.push_back(problem);
        Journal(std::filesystem::absolute(PathFromUtf8(text)), fields);
    }
    return code;
}

ICDLL_API void ICDLL_CALL ClosePort(void) {
    std::optional<TOpenPort> closed;
    {
        const TLock lock(OpenMutex);
        closed.swap(Opened);
    }
    if (closed) Journal(closed->Folder, OnPort(*closed, {"ClosePort", "true"}));
}

ICDLL_API std::uint8_t ICDLL_CALL IssueCard(std::uint8_t* cardData, std::int32_t mode) {
    if (cardData == nullptr) return WriteError;
    const std::string data = GetBufferText(cardData);
    return CardOperation(
        Issue,
        [&](TCardSlot& slot) -> std::uint8_t {
            if (!IsWritableCardData(data)) return WriteError;
            slot.Card = TCardKind::Guest;  // the same card, so its serial stays
            slot.Data = data;
            return ICDLL_OK;
        },
        [&](std::uint8_t Code) -> std::vector<std::string> {
            return {"IssueCard", data, std::to_string(mode), std::to_string(Code)};
        });
}

ICDLL_API std::uint8_t ICDLL_CALL ReadCard(std::uint8_t* buffer, std::int32_t capacity,
                                           std::int32_t* number) {
    TCardSlot seen;
    const auto room = static_cast<std::size_t>(std::clamp<std::int32_t>(capacity, 0, ICDLL_BUFFER_SIZE - 1));
    const std::uint8_t code = CardOperation(
        Read, Unchanged,
        [&](std::uint8_t Code) -> std::vector<std::string> {
            if (Code == ICDLL_SERIAL_ERROR)
                return {"ReadCard", std::to_string(capacity), std::to_string(Code)};
            return {"ReadCard", std::to_string(capacity), std::to_string(Code),
                    std::string(std::string_view(seen.Data).substr(0, room)), std::to_string(seen.Serial)};
        },
        &seen);
    if (code == ICDLL_SERIAL_ERROR) return code;
    if (buffer != nullptr) PutBufferText(buffer, std::string_view(seen.Data).substr(0, room));
    if (number != nullptr) *number = seen.Serial;
    return code;
}

ICDLL_API std::uint8_t ICDLL_CALL CancelCard(void) {
    return CardOperation(
        Cancel,
        [](TCardSlot& slot) -> std::uint8_t {
            slot.Card = TCardKind::Blank;
            slot.Data.clear();
            return ICDLL_OK;
        },
        [](std::uint8_t Code) -> std::vector<std::string> {
            return {"CancelCard", std::to_string(Code)};
        });
}

ICDLL_API void ICDLL_CALL OpenPortProblem(std::uint8_t* text) {
    if (text == nullptr) return;
    const TLock lock(OpenMutex);
    PutBufferUtf8(text, OpenProblem);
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
    Journal(port->Folder, OnPort(*port, {"_beep", "true"}));
}
