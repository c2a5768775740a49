// A second encoder library for tests, behind the same six-function contract as the virtual encoder.
// OpenPort opens any folder that exists (the port number is only recorded); ReadCard always finds the
// card TestIcdll::CardData; IssueCard and CancelCard succeed. Every call on an open port appends a line
// to the calls file of the opened folder; without an open port card operations answer the serial error.
// Built a second time without CancelCard (TEST_ICDLL_WITHOUT_CANCEL_CARD), a library the loader refuses.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "icdll/CardData.h"
#include "icdll/ICDLL.h"
#include "tests/icdll/TestIcdll.h"

namespace {

std::mutex Mutex;
std::optional<std::filesystem::path> Folder;  // guarded by Mutex

// Appends Line to the calls file; false when no port is open.
bool Record(const std::string& Line) {
    std::lock_guard lock(Mutex);
    if (!Folder) return false;
    std::ofstream(*Folder / TestIcdll::CallsFile, std::ios::app) << Line << '\n';
    return true;
}

}  // namespace

extern "C" {

ICDLL_API uint8_t ICDLL_CALL OpenPort(int32_t port, uint8_t* path) {
    const std::filesystem::path folder = GetBufferText(path);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return ICDLL_OPEN_BAD_PATH;
    {
        std::lock_guard lock(Mutex);
        Folder = folder;
    }
    Record("OpenPort " + std::to_string(port) + " " + folder.string());
    return ICDLL_OK;
}

ICDLL_API void ICDLL_CALL ClosePort(void) {
    Record("ClosePort");
    std::lock_guard lock(Mutex);
    Folder.reset();
}

ICDLL_BEEP_API void ICDLL_CALL _beep(void) {
    Record("_beep");
}

ICDLL_API uint8_t ICDLL_CALL IssueCard(uint8_t* cardData, int32_t mode) {
    return Record("IssueCard " + GetBufferText(cardData) + " " + std::to_string(mode)) ? ICDLL_OK
                                                                                       : ICDLL_SERIAL_ERROR;
}

ICDLL_API uint8_t ICDLL_CALL ReadCard(uint8_t* buffer, int32_t capacity, int32_t* number) {
    if (!Record("ReadCard " + std::to_string(capacity))) return ICDLL_SERIAL_ERROR;
    PutBufferText(buffer, TestIcdll::CardData);
    *number = TestIcdll::Serial;
    return ICDLL_OK;
}

#ifndef TEST_ICDLL_WITHOUT_CANCEL_CARD
ICDLL_API uint8_t ICDLL_CALL CancelCard(void) {
    return Record("CancelCard") ? ICDLL_OK : ICDLL_SERIAL_ERROR;
}
#endif

}  // extern "C"
