#pragma once
// The test encoder libraries (TestIcdll.cpp): libtest_icdll.so, which opens any existing folder and
// reads one fixed card, and libtest_icdll_partial.so, the same without CancelCard. Each call on an open
// port is appended as one line to CallsFile in the opened folder, so tests in other processes see it.

#include <cstdint>

namespace TestIcdll {

inline constexpr const char* CallsFile = "test-icdll-calls.txt";
// The card that ReadCard always finds: building 3, floor 4, room 8, 2024-01-01 12:00 to 2024-01-03 10:00.
inline constexpr const char* CardData = "00300400824010112002401031000";
inline constexpr std::int64_t CardNo = 40082401011200;
inline constexpr std::int32_t Serial = 4711;

}  // namespace TestIcdll
