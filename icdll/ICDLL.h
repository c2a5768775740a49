#pragma once
// The encoder library's call contract. Included by the IC card encoder driver, the bench tool and the
// library itself, nowhere else.
//
// Texts travel in 256-byte buffers: byte 0 is the length (at most 255), then the 8-bit characters.
// Card operations return 0 on success or one of the codes below.

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ICDLL_CALL __stdcall
#else
#define ICDLL_CALL
#endif

#if defined(_WIN32) && defined(ICDLL_BUILDING)
#define ICDLL_API __declspec(dllexport)
#elif defined(_WIN32)
#define ICDLL_API __declspec(dllimport)
#else
#define ICDLL_API __attribute__((visibility("default")))
#endif
// _beep's (see the end of this file).
#if defined(_WIN32) && !defined(_WIN64)
#define ICDLL_BEEP_API
#else
#define ICDLL_BEEP_API ICDLL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ICDLL_OK = 0,
    ICDLL_NO_CARD = 1,
    ICDLL_INVALID_CARD = 2,
    ICDLL_WRONG_PASSWORD = 3,
    ICDLL_SERIAL_ERROR = 4,
    ICDLL_OTHER_HOTEL = 5,
    ICDLL_NOT_BLANK = 6,
    ICDLL_BLANK_CARD = 7,
    ICDLL_NOT_GUEST_CARD = 9,
};
enum { ICDLL_OPEN_BAD_PATH = 1 };
enum { ICDLL_BUFFER_SIZE = 256 };

// Opens the encoder on port (0 = COM1) with the settings of the lock-system folder in path.
ICDLL_API uint8_t ICDLL_CALL OpenPort(int32_t port, uint8_t* path);
ICDLL_API void ICDLL_CALL ClosePort(void);
#ifndef _WIN32
ICDLL_BEEP_API void ICDLL_CALL _beep(void);
#endif
// Writes the 29-character card data of the buffer onto the card; mode is always 0.
ICDLL_API uint8_t ICDLL_CALL IssueCard(uint8_t* cardData, int32_t mode);
// Fills buffer with the card's data (capacity 255) and number with the card's serial.
ICDLL_API uint8_t ICDLL_CALL ReadCard(uint8_t* buffer, int32_t capacity, int32_t* number);
ICDLL_API uint8_t ICDLL_CALL CancelCard(void);

// Our virtual encoder's own addition, which a vendor's library does not have (the loader takes it where it
// is): why the last OpenPort of the process failed, as a text in a 256-byte buffer; empty after one that
// succeeded.
ICDLL_API void ICDLL_CALL OpenPortProblem(uint8_t* text);

#ifdef __cplusplus
}
#endif

// Windows' C library declares a _beep(unsigned, unsigned) of its own (stdlib.h), so there ours is a C++
// overload under the plain C symbol, declared and defined with ICDLL_BEEP_API. The 32-bit one is exported
// by a linker directive of its own: a dllexport would export it with one leading underscore too many.
#if defined(_WIN64)
ICDLL_BEEP_API void _beep(void) __asm__("_beep");
#elif defined(_WIN32)
ICDLL_BEEP_API void __stdcall _beep(void) __asm__("__beep@0");
#if defined(ICDLL_BUILDING)
__asm__(".section .drectve\n\t.ascii \" -export:\\\"_beep@0\\\"\"\n\t.text");
#endif
#endif
